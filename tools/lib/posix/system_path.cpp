// The system's form of a tool path on POSIX systems: file names are bytes, taken as they are.
#include "tools/lib/folder_state.h"

namespace tool_files {

std::string SystemPath(const std::string& utf8Path) { return utf8Path; }

}  // namespace tool_files
