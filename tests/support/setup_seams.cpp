// The setup program with its test seams (test_seams.h) set from the environment: otherwise the
// program as it ships, setup.exe in a Windows build, the stand-in natively.
#include "entry/updater_flow.h"
#include "entry/apply_update_package.h"
#include "tests/support/test_seams.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/dll_search.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    RestrictDllSearch();
    HoldOwnFile();
    InstallTestSeams();
    uint32_t code = RunUpdater(kSystemPlatform);
    ReleaseOwnFile();
    return static_cast<int>(code);
}
#else
int main() {
    HoldOwnFile();
    InstallTestSeams();
    uint32_t code = RunUpdater(kSystemPlatform);
    ReleaseOwnFile();
    return static_cast<int>(code);
}
#endif
