// The board's version, as boardsim --version prints it.
#pragma once

namespace boardsim {

inline constexpr char VERSION[] = "1.0";

}  // namespace boardsim
