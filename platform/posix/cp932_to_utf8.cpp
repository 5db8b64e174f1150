// Code page 932 to UTF-8 and to UTF-16 through the C library's iconv.
#include "platform/posix/cp932_to_utf8.h"

#include <iconv.h>

#include <cstring>

#include "platform/final_path.h"

namespace {

// Converts the NUL-terminated text into out (outBytes bytes, of which the terminator takes
// terminatorBytes); the bytes converted in *written. False when the text is not valid code
// page 932 or does not fit.
bool ConvertCp932(const char* to, const char* text, char* out, size_t outBytes, size_t terminatorBytes,
                  size_t* written) {
    if (outBytes < terminatorBytes) return false;
    iconv_t converter = iconv_open(to, "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(text);
    size_t inLeft = std::strlen(text);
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
    if (ConvertCp932("UTF-8", text, out, outSize, 1, &written)) return true;
    if (outSize > 0) out[0] = '\0';
    return false;
}

bool Cp932ToUtf16(const char* text, uint16_t* out, uint32_t outSize, uint32_t* length) {
    size_t written = 0;
    if (!ConvertCp932("UTF-16LE", text, reinterpret_cast<char*>(out), size_t{outSize} * sizeof(uint16_t),
                      sizeof(uint16_t), &written)) {
        return false;
    }
    *length = static_cast<uint32_t>(written / sizeof(uint16_t));
    return true;
}
