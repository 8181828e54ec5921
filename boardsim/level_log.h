// Writing the Set_Level output's history as CSV: a header line
// "time_us,level", the power-on level at time 0, then one line per change.
#pragma once

#include <string>

#include "level.h"

namespace boardsim {

bool write_level_log(const std::string& path, const Level& level, std::string& error);

}  // namespace boardsim
