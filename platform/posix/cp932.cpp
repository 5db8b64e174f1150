// Code page 932 to UTF-8, and to and from UTF-16, through the C library's iconv.
#include <iconv.h>

#include <cstdlib>
#include <cstring>

#include "platform/cp932.h"
#include "platform/posix/cp932_to_utf8.h"

namespace {

// Converts inBytes bytes of text from one encoding to another into out (outBytes bytes, of
// which the terminator takes terminatorBytes); the bytes converted in *written. False when the
// text has no form in the other encoding or does not fit. iconv without "//TRANSLIT" puts no
// look-alike in place of a character it cannot convert: it stops there.
bool Convert(const char* to, const char* from, const char* text, size_t inBytes, char* out, size_t outBytes,
             size_t terminatorBytes, size_t* written) {
    if (outBytes < terminatorBytes) return false;
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(text);
    size_t inLeft = inBytes;
    char* next = out;
    size_t outLeft = outBytes - terminatorBytes;
    bool converted = iconv(converter, &in, &inLeft, &next, &outLeft) != static_cast<size_t>(-1) &&
                     iconv(converter, nullptr, nullptr, &next, &outLeft) != static_cast<size_t>(-1);
    iconv_close(converter);
    if (!converted) return false;
    *written = static_cast<size_t>(next - out);
    std::memset(next, 0, terminatorBytes);
    return true;
}

}  // namespace

bool Cp932ToUtf8Into(const char* text, char* out, size_t outSize) {
    size_t written = 0;
    if (Convert("UTF-8", "CP932", text, std::strlen(text), out, outSize, 1, &written)) return true;
    if (outSize > 0) out[0] = '\0';
    return false;
}

bool Cp932ToUtf16(const char* text, uint16_t* out, uint32_t outSize, uint32_t* length) {
    size_t written = 0;
    if (!Convert("UTF-16LE", "CP932", text, std::strlen(text), reinterpret_cast<char*>(out),
                 size_t{outSize} * sizeof(uint16_t), sizeof(uint16_t), &written)) {
        return false;
    }
    *length = static_cast<uint32_t>(written / sizeof(uint16_t));
    return true;
}

bool Utf16ToCp932(const uint16_t* text, uint32_t length, char* out, uint32_t outSize, uint32_t* written) {
    size_t bytes = 0;
    if (!Convert("CP932", "UTF-16LE", reinterpret_cast<const char*>(text), size_t{length} * sizeof(uint16_t), out,
                 outSize, 0, &bytes)) {
        return false;
    }
    // Some characters convert one way only (the wave dash to the full-width tilde's bytes):
    // only a conversion that reads back as the same units names the same thing.
    auto* back = static_cast<uint16_t*>(std::malloc((size_t{length} + 1) * sizeof(uint16_t)));
    size_t backBytes = 0;
    bool exact = back != nullptr &&
                 Convert("UTF-16LE", "CP932", out, bytes, reinterpret_cast<char*>(back),
                         size_t{length} * sizeof(uint16_t), 0, &backBytes) &&
                 backBytes == size_t{length} * sizeof(uint16_t) && std::memcmp(back, text, backBytes) == 0;
    std::free(back);
    if (!exact) return false;
    *written = static_cast<uint32_t>(bytes);
    return true;
}
