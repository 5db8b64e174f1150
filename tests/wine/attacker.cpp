// attacker: another program in the same Windows session as setup.exe, doing to the install folder
// what any program of the user may try while the updater runs. Wine applies share modes between
// its own processes only, so this must be a Windows program for its attempts to meet the
// updater's holds. It runs its steps in order and prints one line for each (UTF-8):
//
//   wait-for PATH SECONDS      until PATH exists               "waited: PATH" or "timeout: PATH"
//   wait-gone PATH SECONDS     until PATH no longer exists      likewise
//   try-delete PATH            DeleteFileW                      "delete PATH: done|refused N"
//   try-rename FROM TO         MoveFileExW, no replacing        "rename FROM: done|refused N"
//   hold PATH SECONDS          open PATH for reading, sharing everything (as a virus scanner
//                              does), hold it that long         "held PATH" or "cannot hold PATH: N"
//   touch PATH                 create an empty file             "touched PATH"
//
// Exit status 0 when every step ran (a refusal is a result, not a failure), 1 on a timeout or
// a file it could not hold, 64 for a usage error.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

void Say(const std::wstring& line) {
    std::wstring text = line + L"\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

bool WaitUntil(const wchar_t* path, bool present, double seconds) {
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    while (Exists(path) != present) {
        if (GetTickCount64() > deadline) {
            Say(L"timeout: " + std::wstring(path));
            return false;
        }
        Sleep(5);
    }
    Say(L"waited: " + std::wstring(path));
    return true;
}

std::wstring Outcome(BOOL done) { return done ? L"done" : L"refused " + std::to_wstring(GetLastError()); }

bool Hold(const wchar_t* path, double seconds) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Say(L"cannot hold " + std::wstring(path) + L": " + std::to_wstring(GetLastError()));
        return false;
    }
    Say(L"held " + std::wstring(path));
    Sleep(static_cast<DWORD>(seconds * 1000));
    CloseHandle(file);
    return true;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int status = 0;
    for (int i = 1; i < argc;) {
        std::wstring step = argv[i];
        int left = argc - i - 1;
        if ((step == L"wait-for" || step == L"wait-gone") && left >= 2) {
            if (!WaitUntil(argv[i + 1], step == L"wait-for", wcstod(argv[i + 2], nullptr))) status = 1;
            i += 3;
        } else if (step == L"try-delete" && left >= 1) {
            Say(L"delete " + std::wstring(argv[i + 1]) + L": " + Outcome(DeleteFileW(argv[i + 1])));
            i += 2;
        } else if (step == L"try-rename" && left >= 2) {
            Say(L"rename " + std::wstring(argv[i + 1]) + L": " + Outcome(MoveFileExW(argv[i + 1], argv[i + 2], 0)));
            i += 3;
        } else if (step == L"hold" && left >= 2) {
            if (!Hold(argv[i + 1], wcstod(argv[i + 2], nullptr))) status = 1;
            i += 3;
        } else if (step == L"touch" && left >= 1) {
            HANDLE file = CreateFileW(argv[i + 1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            Say(L"touched " + std::wstring(argv[i + 1]));
            i += 2;
        } else {
            Say(L"usage: attacker [wait-for PATH S | wait-gone PATH S | try-delete PATH | try-rename FROM TO | "
                L"hold PATH S | touch PATH]...");
            status = 64;
            break;
        }
    }
    LocalFree(argv);
    return status;
}
