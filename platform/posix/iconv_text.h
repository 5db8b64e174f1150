// Text in other encodings through the C library's iconv: code page 932 and UTF-8 (the Linux
// file names and terminals of the stand-ins), UTF-16 (the final paths), shared with the tools.
#pragma once

#include <cstddef>

// Converts inBytes bytes of text from one iconv encoding to another into out (outBytes bytes,
// no terminator added); the bytes written in *written. False when a character has no form in
// the other encoding, the text is cut, or out is too small. No look-alike is ever put in place
// of a character ("//TRANSLIT" is never asked for).
bool ConvertText(const char* to, const char* from, const char* text, size_t inBytes, char* out, size_t outBytes,
                 size_t* written);

// ConvertText, and only when the result converts back to exactly the text: iconv's code page 932
// table maps some characters one way only ("¥" to 0x5C, the backslash; U+301C to the bytes of
// the full-width tilde).
bool ConvertTextExactly(const char* to, const char* from, const char* text, size_t inBytes, char* out,
                        size_t outBytes, size_t* written);

// Converts the NUL-terminated code page 932 text into out (outSize bytes, NUL-terminated within
// them). False, with out left empty, when the text is not valid code page 932 or does not fit.
bool Cp932ToUtf8Into(const char* text, char* out, size_t outSize);
