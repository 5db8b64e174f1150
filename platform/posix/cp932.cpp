// Code page 932 to UTF-8, and to and from UTF-16, through the C library's iconv.
#include <iconv.h>

#include <cstdlib>
#include <cstring>

#include "platform/cp932.h"
#include "platform/posix/iconv_text.h"

bool ConvertText(const char* to, const char* from, const char* text, size_t inBytes, char* out, size_t outBytes,
                 size_t* written) {
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(text);
    size_t inLeft = inBytes;
    char* next = out;
    size_t outLeft = outBytes;
    bool converted = iconv(converter, &in, &inLeft, &next, &outLeft) != static_cast<size_t>(-1) &&
                     iconv(converter, nullptr, nullptr, &next, &outLeft) != static_cast<size_t>(-1);
    iconv_close(converter);
    if (!converted) return false;
    *written = static_cast<size_t>(next - out);
    return true;
}

bool ConvertTextExactly(const char* to, const char* from, const char* text, size_t inBytes, char* out,
                        size_t outBytes, size_t* written) {
    size_t bytes = 0;
    if (!ConvertText(to, from, text, inBytes, out, outBytes, &bytes)) return false;
    auto* back = static_cast<char*>(std::malloc(inBytes + 1));
    size_t backBytes = 0;
    bool exact = back != nullptr && ConvertText(from, to, out, bytes, back, inBytes, &backBytes) &&
                 backBytes == inBytes && std::memcmp(back, text, inBytes) == 0;
    std::free(back);
    if (!exact) return false;
    *written = bytes;
    return true;
}

bool Cp932ToUtf8Into(const char* text, char* out, size_t outSize) {
    size_t written = 0;
    if (outSize > 0 && ConvertText("UTF-8", "CP932", text, std::strlen(text), out, outSize - 1, &written)) {
        out[written] = '\0';
        return true;
    }
    if (outSize > 0) out[0] = '\0';
    return false;
}

bool Cp932ToUtf16(const char* text, uint16_t* out, uint32_t outSize, uint32_t* length) {
    size_t written = 0;
    if (outSize == 0 || !ConvertText("UTF-16LE", "CP932", text, std::strlen(text), reinterpret_cast<char*>(out),
                                     size_t{outSize - 1} * sizeof(uint16_t), &written)) {
        return false;
    }
    *length = static_cast<uint32_t>(written / sizeof(uint16_t));
    out[*length] = 0;
    return true;
}

bool Utf16ToCp932(const uint16_t* text, uint32_t length, char* out, uint32_t outSize, uint32_t* written) {
    size_t bytes = 0;
    if (!ConvertTextExactly("CP932", "UTF-16LE", reinterpret_cast<const char*>(text), size_t{length} * sizeof(uint16_t),
                            out, outSize, &bytes)) {
        return false;
    }
    *written = static_cast<uint32_t>(bytes);
    return true;
}
