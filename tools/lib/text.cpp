// Text helpers of the mkupdate commands.
#include "tools/lib/text.h"

#include <algorithm>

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

void Problems::Add(const std::string& file, const std::string& reason) {
    std::string line = "mkupdate: " + file + ": " + reason + "\n";
    if (std::find(lines_.begin(), lines_.end(), line) == lines_.end()) lines_.push_back(line);
}

std::string Problems::Text() const {
    std::string text;
    for (const std::string& line : lines_) text += line;
    return text;
}

std::string CodeAndName(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(code));
    return std::string(text) + " " + ResultName(code);
}

}  // namespace mkupdate
