// Code page 932, the updater's own: which bytes pair up into one character, and the exact
// conversions to and from UTF-16 through which every name and text reaches the system's wide
// calls, whatever code page the system itself runs under.
#pragma once

#include <cstdint>

// True for a byte that can only start a double-byte character.
inline bool IsLeadByte(char byte) {
    unsigned char lead = static_cast<unsigned char>(byte);
    return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
}

// True when text starts with one double-byte character: a lead byte followed by a byte that can
// end a character. After a lead byte anything else is a character of its own, and Windows sees
// it as such. The second byte may be 0x5C, the backslash, and is then no separator.
inline bool IsDoubleByteCharacter(const char* text) {
    if (!IsLeadByte(text[0])) return false;
    unsigned char trail = static_cast<unsigned char>(text[1]);
    return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC);
}

// Converts code page 932 text (NUL-terminated) into out, outSize units; the length without the
// terminator in *length. False when the text is not valid code page 932 or does not fit.
bool Cp932ToUtf16(const char* text, uint16_t* out, uint32_t outSize, uint32_t* length);

// Converts length UTF-16 units (NULs among them converted like any other unit) into out,
// outSize bytes, adding no terminator; the bytes written in *written. False when a unit has no
// exact form in code page 932, including a character that would only have a look-alike ("o"
// for "ö", the backslash for the yen sign) and a lone surrogate, or when out is too small.
bool Utf16ToCp932(const uint16_t* text, uint32_t length, char* out, uint32_t outSize, uint32_t* written);
