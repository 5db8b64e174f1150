// The DLL search order of setup.exe, restricted through kernel32.
#include "platform/dll_search.h"

#include <windows.h>

namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD directoryFlags);

}  // namespace

void RestrictDllSearch() {
    // SetDefaultDllDirectories is in kernel32 from Windows 8 on, and in Vista and 7 with update
    // KB2533623. It is looked up here rather than imported: a missing import would stop the
    // program from starting at all on a system without the update.
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel32 != nullptr ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
    if (found != nullptr) {
        auto setDefaultDllDirectories =
            reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(found));
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    // Takes the current folder out of the search order. Where the call above is missing, the
    // program's own folder stays searched first; nothing short of that call can change it.
    SetDllDirectoryW(L"");
}
