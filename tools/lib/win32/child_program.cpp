// Child programs on Windows: mkupdate run drives Wine from a Linux build machine, so the
// Windows mkupdate.exe has none to start.
#include "tools/lib/child_program.h"

int RunChildProgram(const std::string&, const std::vector<std::string>&, std::string* out) {
    *out = "mkupdate run works on Linux only: it runs setup.exe under Wine";
    return -1;
}

bool ProgramAvailable(const std::string&) { return false; }

std::string WhyNoWineHere() {
    return "mkupdate run works on the Linux build machine only, where it starts the real setup.exe under Wine in a "
           "throwaway prefix. On Windows, use \"mkupdate try\" (the updater's own code on a copy of the old release), "
           "or start the updater itself on a test machine whose registry value "
           "HKLM\\Software\\Quillmere\\ヴァルネア・テイル\\InstalledFolder names a copy of the game";
}
