// Code page conversion on POSIX systems, through iconv's "CP932" table.
#include "platform/codepage.h"

#include "platform/posix/iconv_text.h"

namespace {

// The whole text or nothing, into a buffer of outBytes (enough for any valid text).
bool Convert(bool exactly, const char* to, const char* from, const std::string& input, size_t outBytes,
             std::string* output) {
    std::string result(outBytes, '\0');
    size_t written = 0;
    bool converted = exactly ? ConvertTextExactly(to, from, input.data(), input.size(), &result[0], outBytes, &written)
                             : ConvertText(to, from, input.data(), input.size(), &result[0], outBytes, &written);
    if (!converted) return false;
    result.resize(written);
    *output = result;
    return true;
}

}  // namespace

// A character takes at most as many bytes in code page 932 as in UTF-8, and at most three times
// as many in UTF-8 (single-byte kana) as in code page 932.
bool Utf8ToCp932(const std::string& utf8, std::string* cp932) {
    return Convert(true, "CP932", "UTF-8", utf8, utf8.size(), cp932);
}

bool Cp932ToUtf8(const std::string& cp932, std::string* utf8) {
    return Convert(false, "UTF-8", "CP932", cp932, 3 * cp932.size(), utf8);
}
