// Code page conversion on Windows, through UTF-16 with the system's own code page 932 table.
#include "platform/codepage.h"

#include <windows.h>

#include "platform/cp932.h"

namespace {

constexpr UINT kCodePage932 = 932;

bool ToWide(UINT codePage, const std::string& text, std::wstring* wide) {
    wide->clear();
    if (text.empty()) return true;
    int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return false;
    wide->resize(length);
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &(*wide)[0],
                               length) == length;
}

bool Utf16ToUtf8(const std::wstring& wide, std::string* text) {
    text->clear();
    if (wide.empty()) return true;
    int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                     0, nullptr, nullptr);
    if (length <= 0) return false;
    text->resize(length);
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), &(*text)[0],
                               length, nullptr, nullptr) == length;
}

}  // namespace

bool Utf8ToCp932(const std::string& utf8, std::string* cp932) {
    std::wstring wide;
    if (!ToWide(CP_UTF8, utf8, &wide)) return false;
    // Exactly, as the updater reads the registry: a UTF-16 unit takes one or two bytes.
    std::string result(2 * wide.size(), '\0');
    uint32_t written = 0;
    if (!Utf16ToCp932(reinterpret_cast<const uint16_t*>(wide.data()), static_cast<uint32_t>(wide.size()), &result[0],
                      static_cast<uint32_t>(result.size()), &written)) {
        return false;
    }
    result.resize(written);
    *cp932 = result;
    return true;
}

bool Cp932ToUtf8(const std::string& cp932, std::string* utf8) {
    std::wstring wide;
    std::string result;
    if (!ToWide(kCodePage932, cp932, &wide) || !Utf16ToUtf8(wide, &result)) return false;
    *utf8 = result;
    return true;
}
