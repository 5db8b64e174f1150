// The system's form of a tool path on POSIX systems: the updater's file calls take code page 932
// paths and turn them into the host's UTF-8 names (NativePath), as on Windows into UTF-16, so a
// UTF-8 path goes to code page 932 exactly; there are no short names to fall back on.
#include "tools/lib/folder_state.h"

#include "platform/codepage.h"

namespace tool_files {

std::string SystemPath(const std::string& utf8Path) {
    std::string cp932;
    return Utf8ToCp932(utf8Path, &cp932) ? cp932 : "";
}

}  // namespace tool_files
