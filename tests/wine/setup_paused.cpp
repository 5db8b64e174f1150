// setup.exe as it ships, but pausing between the install folder's checks and the first staged
// byte, so that a test can change the folder exactly there: it makes the file "paused" in the
// folder named by VTU_TEST_PAUSE_DIR and goes on once a file "resume" appears beside it (or
// after 60 s).
#include <windows.h>

#include <string>

#include "entry/updater_flow.h"
#include "install/install_transaction.h"
#include "package/apply_update_package.h"
#include "platform/dll_search.h"

namespace {

void PauseUntilResumed() {
    wchar_t folder[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"VTU_TEST_PAUSE_DIR", folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::wstring paused = std::wstring(folder) + L"\\paused";
    std::wstring resume = std::wstring(folder) + L"\\resume";
    HANDLE mark = CreateFileW(paused.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    for (int waited = 0; waited < 3000 && GetFileAttributesW(resume.c_str()) == INVALID_FILE_ATTRIBUTES; ++waited) {
        Sleep(20);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    RestrictDllSearch();
    HoldOwnFile();
    gPauseAfterChecks = PauseUntilResumed;
    return static_cast<int>(RunUpdater(kSystemPlatform));
}
