// The system's form of a tool path on Windows: the updater's file calls take code page 932
// paths, whatever the system's code page, so a UTF-8 path goes to code page 932, or to its short
// name when code page 932 cannot hold it exactly.
#include "tools/lib/folder_state.h"

#include <windows.h>

#include "platform/cp932.h"

namespace tool_files {

namespace {

bool ToCp932(const std::wstring& wide, std::string* cp932) {
    std::string out(wide.size() * 2, '\0');  // a UTF-16 unit takes one or two bytes
    uint32_t written = 0;
    if (!Utf16ToCp932(reinterpret_cast<const uint16_t*>(wide.data()), static_cast<uint32_t>(wide.size()), &out[0],
                      static_cast<uint32_t>(out.size()), &written)) {
        return false;
    }
    out.resize(written);
    *cp932 = out;
    return true;
}

}  // namespace

std::string SystemPath(const std::string& utf8Path) {
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.c_str(), -1, nullptr, 0);
    if (length <= 0) return "";
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.c_str(), -1, &wide[0], length);
    wide.resize(length - 1);
    std::string cp932;
    if (ToCp932(wide, &cp932)) return cp932;
    DWORD shortLength = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (shortLength == 0) return "";
    std::wstring shortPath(shortLength, L'\0');
    shortLength = GetShortPathNameW(wide.c_str(), &shortPath[0], shortLength);
    shortPath.resize(shortLength);
    return ToCp932(shortPath, &cp932) ? cp932 : "";
}

}  // namespace tool_files
