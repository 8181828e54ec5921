/*
 * Copies a level's change log into a CSV file, one row per change, and reports success only when
 * the output file commits.
 */
#include "level_log.h"

#include "output_file.h"

namespace boardsim {

bool write_level_log(const std::string& path, const Level& level, std::string& error)
{
    auto out = OutputFile::create(path, error);
    if (!out)
        return false;
    // The power-on row is written here because Level logs only changes.
    out->write("time_us,level\n0,0\n");
    for (const auto& change : level.log())
        out->write(std::to_string(change.at) + ',' + std::to_string(change.level) + '\n');
    return out->commit(error);
}

}  // namespace boardsim
