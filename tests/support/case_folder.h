// A scratch folder named after the test case that runs, so that what a
// failed case leaves behind while it runs says whose it is.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch.h"

namespace harness {

inline ScratchFolder case_folder(const std::string& prefix)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix + "_" + info->test_suite_name() + "." + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';  // parameterised cases are named Suite/Case/N
    return ScratchFolder(name);
}

}  // namespace harness
