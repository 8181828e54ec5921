// The child-process, file and scratch-folder helpers of tests/support under
// the header name that tests have long included.
#pragma once

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
