// Code page 932 and UTF-16 on Win32: the system's own code page 932 table, asked by number, so
// that the system's current code page plays no part.
#include "platform/cp932.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kCodePage932 = 932;

}  // namespace

static_assert(sizeof(wchar_t) == sizeof(uint16_t), "UTF-16 code units");

bool Cp932ToUtf16(const char* text, uint16_t* out, uint32_t outSize, uint32_t* length) {
    int got = MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, text, -1, reinterpret_cast<wchar_t*>(out),
                                  static_cast<int>(outSize));
    if (got <= 0) return false;
    *length = static_cast<uint32_t>(got - 1);
    return true;
}

bool Utf16ToCp932(const uint16_t* text, uint32_t length, char* out, uint32_t outSize, uint32_t* written) {
    if (length == 0) {
        *written = 0;
        return true;
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(text);
    // WC_NO_BEST_FIT_CHARS: a character without an exact form becomes the default character
    // instead of its closest look-alike, and usedDefault tells that it happened.
    BOOL usedDefault = FALSE;
    int bytes = WideCharToMultiByte(kCodePage932, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(length), out,
                                    static_cast<int>(outSize), nullptr, &usedDefault);
    if (bytes <= 0 || usedDefault) return false;
    // Some characters convert one way only, whatever the flags say on a given system: only a
    // conversion that reads back as the same units names the same thing.
    auto* back = static_cast<wchar_t*>(std::malloc(length * sizeof(wchar_t)));
    bool exact = back != nullptr &&
                 MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, out, bytes, back, static_cast<int>(length)) ==
                     static_cast<int>(length) &&
                 std::memcmp(back, wide, length * sizeof(wchar_t)) == 0;
    std::free(back);
    if (!exact) return false;
    *written = static_cast<uint32_t>(bytes);
    return true;
}
