// The system's form of a tool path on Windows: the updater's file calls take ANSI paths, so a
// UTF-8 path goes to the ANSI code page, or to its short name when the code page cannot hold it.
#include "tools/folder_state.h"

#include <windows.h>

namespace tool_files {

namespace {

bool ToAnsi(const std::wstring& wide, std::string* ansi) {
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (length <= 0 || lossy) return false;
    ansi->resize(length);
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, &(*ansi)[0], length, nullptr, &lossy);
    ansi->resize(length - 1);
    return !lossy;
}

}  // namespace

std::string SystemPath(const std::string& utf8Path) {
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.c_str(), -1, nullptr, 0);
    if (length <= 0) return "";
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.c_str(), -1, &wide[0], length);
    wide.resize(length - 1);
    std::string ansi;
    if (ToAnsi(wide, &ansi)) return ansi;
    DWORD shortLength = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (shortLength == 0) return "";
    std::wstring shortPath(shortLength, L'\0');
    shortLength = GetShortPathNameW(wide.c_str(), &shortPath[0], shortLength);
    shortPath.resize(shortLength);
    return ToAnsi(shortPath, &ansi) ? ansi : "";
}

}  // namespace tool_files
