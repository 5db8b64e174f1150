// Code page 932 and UTF-16: the conversions through which every name and text reaches the
// system's wide calls, and the registry's strings come back. Natively they run over the C
// library's tables, under Wine over the system's own; both must agree on every row.
#include "platform/cp932.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kRefused[] = "<refused>";

std::u16string ToUtf16(const std::string& cp932) {
    uint16_t out[64];
    uint32_t length = 0;
    if (!Cp932ToUtf16(cp932.c_str(), out, 64, &length)) return u"<refused>";
    return std::u16string(reinterpret_cast<const char16_t*>(out), length);
}

std::string ToCp932(const std::u16string& utf16, uint32_t room = 64) {
    char out[64];
    uint32_t written = 0;
    if (!Utf16ToCp932(reinterpret_cast<const uint16_t*>(utf16.data()), static_cast<uint32_t>(utf16.size()), out,
                      room, &written)) {
        return kRefused;
    }
    return std::string(out, written);
}

TEST(Cp932, BytesThatPairUp) {
    const struct {
        const char* text;
        bool doubleByte;
    } kCases[] = {
        {"\x83\x5C", true},   // ソ: the second byte is the backslash's
        {"\x95\x7C", true},   // the second byte is '|'
        {"\xE0\x40", true},   // the second lead-byte range
        {"\x81\x20", false},  // a lead byte before a byte that cannot end it
        {"\x81", false},      // a lead byte at the end
        {"\xA0\x40", false},  // 0xA0 starts no pair
        {"\xB1\xB2", false},  // single-byte kana
        {"a\\", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(IsDoubleByteCharacter(c.text), c.doubleByte) << c.text;
}

TEST(Cp932, NamesToUtf16) {
    const struct {
        std::string cp932;
        std::u16string utf16;
    } kCases[] = {
        {"data01000.arc", u"data01000.arc"},
        {"\x83\x5C\x83\x74\x83\x67.dat", u"ソフト.dat"},  // ソ ends in 0x5C: one character, no separator
        {"\x95\x5C\\a.txt", u"表\\a.txt"},
        {"\xB1\xB2.dat", u"ｱｲ.dat"},  // single-byte kana
        {"\x81\x60", u"～"},
        {"b.\x81", u"<refused>"},      // a lead byte at the end
        {"\x81\x20", u"<refused>"},    // a lead byte before a byte that cannot end it
    };
    for (const auto& c : kCases) EXPECT_EQ(ToUtf16(c.cp932), c.utf16) << c.cp932;

    uint16_t small[4];
    uint32_t length = 0;
    EXPECT_FALSE(Cp932ToUtf16("abcd", small, 4, &length)) << "no room for the terminator";
    EXPECT_TRUE(Cp932ToUtf16("abc", small, 4, &length));
    EXPECT_EQ(length, 3u);
}

// A folder read back from the system must name the same folder in code page 932, or nothing: a
// look-alike names another folder, and a yen sign read as a backslash another path.
TEST(Cp932, Utf16ToCp932ExactlyOrNotAtAll) {
    const struct {
        const char* label;
        std::u16string utf16;
        std::string cp932;
    } kCases[] = {
        {"an ASCII path", u"C:\\Games\\Valnea", "C:\\Games\\Valnea"},
        {"a Japanese folder", u"C:\\ゲーム\\ヴァルネア・テイル",
         "C:\\\x83\x51\x81\x5B\x83\x80\\\x83\x94\x83\x40\x83\x8B\x83\x6C\x83\x41\x81\x45\x83\x65\x83\x43\x83\x8B"},
        {"a 0x5C second byte", u"ソ\\表", "\x83\x5C\\\x95\x5C"},
        {"single-byte kana", u"ｱｲ", "\xB1\xB2"},
        {"the full-width tilde", u"～", "\x81\x60"},
        {"the terminator, converted like any unit", std::u16string(u"C:\\x\0", 5), std::string("C:\\x\0", 5)},
        {"nothing", u"", ""},
        {"ö, outside code page 932 (look-alike o)", u"C:\\Jörg", kRefused},
        {"the yen sign (look-alike backslash)", u"C:\\Games¥Valnea", kRefused},
        {"the wave dash (only one way, to the full-width tilde)", u"〜", kRefused},
        {"the minus sign (only one way, to the full-width hyphen-minus)", u"−", kRefused},
        {"a character outside the BMP", u"\U0001F600", kRefused},
        {"a lone surrogate", std::u16string(1, static_cast<char16_t>(0xD800)), kRefused},
    };
    for (const auto& c : kCases) EXPECT_EQ(ToCp932(c.utf16), c.cp932) << c.label;
}

TEST(Cp932, Utf16ToCp932NeedsRoomForEveryByte) {
    // "ソa": three bytes.
    EXPECT_EQ(ToCp932(u"ソa", 3), "\x83\x5C" "a");
    EXPECT_EQ(ToCp932(u"ソa", 2), kRefused);
    EXPECT_EQ(ToCp932(u"ソ", 1), kRefused) << "half a character";
}

}  // namespace
