// Text helpers of the mkupdate commands.
#include "tools/lib/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "entry/exit_code.h"
#include "platform/codepage.h"
#include "tools/lib/tool_files.h"

namespace mkupdate {

using tool_files::FileError;

std::string Hex(const FileChecksum& checksum) {
    uint8_t bytes[sizeof(FileChecksum)];
    std::memcpy(bytes, &checksum, sizeof(bytes));
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        text += digits;
    }
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool IsValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t point = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Stored bytes as readable text: code page 932 turned into UTF-8, anything else and control
// bytes shown as \xNN.
std::string Printable(const std::string& stored) {
    std::string utf8;
    bool converted = Cp932ToUtf8(stored, &utf8);
    const std::string& text = converted ? utf8 : stored;
    std::string shown;
    char escape[5];
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || (!converted && c >= 0x80)) {
            std::snprintf(escape, sizeof(escape), "\\x%02x", c);
            shown += escape;
        } else {
            shown += ch;
        }
    }
    return shown;
}

// The UTF-8 name in code page 932, or a FileError for file that says why it cannot be.
std::string StoredName(const std::string& file, const std::string& utf8Name) {
    if (!IsValidUtf8(utf8Name)) throw FileError(file, "the name " + Quoted(Printable(utf8Name)) + " is not valid UTF-8");
    std::string cp932;
    if (!Utf8ToCp932(utf8Name, &cp932)) {
        throw FileError(file, "code page 932 cannot represent the name " + Quoted(utf8Name));
    }
    return cp932;
}

// Up to the first NUL inside a fixed field.
std::string FieldText(const char* field, size_t size) {
    const char* end = static_cast<const char*>(std::memchr(field, '\0', size));
    return std::string(field, end != nullptr ? end : field + size);
}

// Columns a UTF-8 text takes on a terminal: Japanese characters take two, half-width
// katakana one.
size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;
        bool halfWidthKana = c == 0xEF && i + 1 < text.size() &&
                             (static_cast<unsigned char>(text[i + 1]) == 0xBD || static_cast<unsigned char>(text[i + 1]) == 0xBE);
        width += c >= 0xE0 && !halfWidthKana ? 2 : 1;
    }
    return width;
}

std::string Padded(std::string text, size_t width) {
    size_t shown = DisplayWidth(text);
    if (shown < width) text.append(width - shown, ' ');
    return text;
}

namespace {

// Little-endian fields of an image. Every position is 64-bit and checked against the image
// before a byte is read: a header offset taken from the file may be anything up to 4 GiB,
// which 32-bit size_t arithmetic would wrap to a place before the buffer.
uint32_t Read16(const std::vector<uint8_t>& image, uint64_t at) {
    if (at > image.size() || image.size() - at < 2) return 0;
    size_t i = static_cast<size_t>(at);
    return uint32_t{image[i]} | uint32_t{image[i + 1]} << 8;
}

uint32_t Read32(const std::vector<uint8_t>& image, uint64_t at) {
    if (at > image.size() || image.size() - at < 4) return 0;
    return Read16(image, at) | Read16(image, at + 2) << 16;
}

bool HasPeHeader(const std::vector<uint8_t>& image) {
    return image.size() >= 0x40 && image[0] == 'M' && image[1] == 'Z' && Read32(image, Read32(image, 0x3C)) == 0x00004550;
}

}  // namespace

std::string WhyNoWindowsProgram(const std::vector<uint8_t>& image) {
    if (IsLinuxProgram(image)) return "is a Linux program (ELF), a program for another system, not a Windows program";
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return "is not a Windows program (no \"MZ\" header)";
    if (!HasPeHeader(image)) return "is not a Windows program (no PE header)";
    uint64_t pe = Read32(image, 0x3C);
    uint32_t machine = Read16(image, pe + 4), characteristics = Read16(image, pe + 22), magic = Read16(image, pe + 24);
    if (machine != 0x14C && machine != 0x8664) {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "0x%04X", static_cast<unsigned>(machine));
        return std::string("is a Windows program for another processor (machine ") + hex + "), not for x86";
    }
    if (magic != 0x10B && magic != 0x20B) return "is not a Windows program (no optional header)";
    if ((characteristics & 0x0002) == 0 || (characteristics & 0x2000) != 0) return "is not a Windows program but a library or an object";
    return "";
}

CertificateTableEntry FindCertificateTableEntry(const std::vector<uint8_t>& image) {
    CertificateTableEntry entry;
    if (!HasPeHeader(image)) return entry;
    uint64_t optional = uint64_t{Read32(image, 0x3C)} + 24;
    uint32_t magic = Read16(image, optional);
    if (magic != 0x10B && magic != 0x20B) return entry;
    // The number of data directories sits 92 bytes into a PE32 optional header, 108 into
    // PE32+; the security directory is entry 4, 128 or 144 bytes in.
    uint32_t directories = Read32(image, optional + (magic == 0x20B ? 108 : 92));
    uint64_t at = optional + (magic == 0x20B ? 144 : 128);
    if (directories <= 4 || at > image.size() || image.size() - at < 8) return entry;
    entry.at = at;
    entry.offset = Read32(image, at);
    entry.size = Read32(image, at + 4);
    return entry;
}

bool IsLinuxProgram(const std::vector<uint8_t>& image) {
    return image.size() >= 4 && std::memcmp(image.data(), "\x7f" "ELF", 4) == 0;
}

std::string ResultName(uint32_t code) {
    struct Named {
        uint32_t code;
        const char* name;
    };
    static const Named kNames[] = {
        {UPDATE_OK, "UPDATE_OK"},
        {UPDATE_E_PACKAGE_READ, "UPDATE_E_PACKAGE_READ"},
        {UPDATE_E_TOO_MANY_ENTRIES, "UPDATE_E_TOO_MANY_ENTRIES"},
        {UPDATE_E_CHECKSUM, "UPDATE_E_CHECKSUM"},
        {UPDATE_E_CREATE_FILE, "UPDATE_E_CREATE_FILE"},
        {UPDATE_E_UNINSTALL_LIST, "UPDATE_E_UNINSTALL_LIST"},
        {EXIT_NOT_INSTALLED, "EXIT_NOT_INSTALLED"},
        {EXIT_BUSY, "EXIT_BUSY"},
        {EXIT_DECLINED, "EXIT_DECLINED"},
        {EXIT_ALREADY_RUNNING, "EXIT_ALREADY_RUNNING"},
    };
    for (const Named& named : kNames) {
        if (named.code == code) return named.name;
    }
    return "unknown";
}

std::string CodeAndName(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(code));
    return std::string(text) + " " + ResultName(code);
}

}  // namespace mkupdate
