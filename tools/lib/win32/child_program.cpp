// Child programs on Windows: mkupdate run drives Wine from a Linux build machine, so the
// Windows mkupdate.exe has none to start.
#include "tools/lib/child_program.h"

int RunChildProgram(const std::string&, const std::vector<std::string>&, std::string* out) {
    *out = "mkupdate run works on Linux only: it runs setup.exe under Wine";
    return -1;
}

bool ProgramAvailable(const std::string&) { return false; }
