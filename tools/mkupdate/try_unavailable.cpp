// mkupdate try in a build without the updater's entry: clang cannot compile the entry's texts
// (it has no -fexec-charset=CP932), so its trees (coverage, fuzzing) carry this instead.
#include "tools/mkupdate/commands.h"

namespace mkupdate {

const char kTryUsage[] =
    "usage: mkupdate try UPDATER --old OLD [--new NEW] [--keep]\n"
    "\n"
    "Not in this build of mkupdate: try runs the updater's own flow and texts, which only a\n"
    "gcc build compiles.\n";

int Try(const std::vector<std::string>&, CommandOutput* output) {
    output->err += "mkupdate: try is not in this build (a gcc build has it)\n";
    return kExitFailure;
}

}  // namespace mkupdate
