// setup.exe's entry point: the arguments are ignored, the run's exit code is the process's.
#include <windows.h>

#include "entry/updater_flow.h"
#include "entry/apply_update_package.h"
#include "platform/dll_search.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Before anything can load a DLL on demand: setup.exe runs with administrator rights from a
    // folder that other programs write to, such as a downloads folder.
    RestrictDllSearch();
    // Before anything else: from here on the file the player started cannot be swapped, and
    // its package is read through this hold.
    HoldOwnFile();
    uint32_t code = RunUpdater(kSystemPlatform);
    ReleaseOwnFile();
    return static_cast<int>(code);
}
