#include "level_log.h"

#include <fstream>

namespace boardsim {

bool write_level_log(const std::string& path, const Level& level, std::string& error)
{
    std::ofstream out(path, std::ios::binary);
    out << "time_us,level\n0,0\n";
    for (const auto& change : level.log())
        out << change.at << ',' << change.level << '\n';
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace boardsim
