// Member name rules.
#include "package/member_name.h"

#include <cstring>

#include "platform/cp932.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Bytes Windows refuses in a file name. Checked only outside double-byte characters, whose
// second byte may be '|' (0x7C) or another of them.
bool IsForbiddenCharacter(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    return (byte >= 0x01 && byte <= 0x1F) || (byte != 0 && std::strchr("<>\"|?*", byte) != nullptr);
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// A component of only dots and spaces with two dots or more: Windows drops trailing dots and
// spaces from a component, so ". ." or "..." may reach the file system as "..".
bool ClimbsOut(const char* begin, const char* end) {
    int dots = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p == '.') {
            ++dots;
        } else if (*p != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

// Windows opens a device for these stems whatever follows the first dot ("nul.txt", "Con.arc")
// and whatever spaces end the stem.
bool IsDeviceName(const char* begin, const char* end) {
    const char* stemEnd = begin;
    while (stemEnd != end && *stemEnd != '.') ++stemEnd;
    while (stemEnd != begin && stemEnd[-1] == ' ') --stemEnd;
    size_t length = static_cast<size_t>(stemEnd - begin);
    char stem[8];
    if (length == 0 || length >= sizeof(stem)) return false;
    for (size_t i = 0; i < length; ++i) stem[i] = AsciiUpper(begin[i]);
    stem[length] = '\0';
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices) {
        if (std::strcmp(stem, device) == 0) return true;
    }
    bool numbered = length == 4 && (std::strncmp(stem, "COM", 3) == 0 || std::strncmp(stem, "LPT", 3) == 0);
    return numbered && stem[3] >= '1' && stem[3] <= '9';
}

NameProblem ComponentProblem(const char* begin, const char* end) {
    if (begin == end) return NameProblem::kEmptyPart;
    if (ClimbsOut(begin, end)) return NameProblem::kClimbsOut;
    if (IsDeviceName(begin, end)) return NameProblem::kDeviceName;
    // Windows drops a trailing dot or space (and a lone "." part), so the file would be written
    // under another name than the one the hash list is asked for.
    if (end != begin && (end[-1] == '.' || end[-1] == ' ')) return NameProblem::kTrailingDotOrSpace;
    return NameProblem::kNone;
}

// Bytes that code page 932 gives no character: Windows maps them to private characters of its
// own, which no other reading of the name shares.
bool IsUndefinedByte(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    return byte == 0x80 || byte == 0xA0 || byte >= 0xFD;
}

}  // namespace

void AsciiLowercase(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text + ('a' - 'A'));
    }
}

NameProblem FindNameProblem(const char (&name)[kMemberNameSize]) {
    uint32_t length = 0;
    while (length < kMemberNameSize && name[length] != '\0') ++length;
    if (length == kMemberNameSize) return NameProblem::kUnterminated;
    if (length > 0 && IsSeparator(name[0])) return NameProblem::kAbsolute;

    const char* component = name;
    for (uint32_t i = 0; i <= length; ++i) {
        char c = name[i];
        if (i + 1 < length && IsDoubleByteCharacter(name + i)) {
            ++i;  // the trail byte may be 0x5C or any other mark byte; it is only half a character
            continue;
        }
        if (IsLeadByte(c) || IsUndefinedByte(c)) return NameProblem::kInvalidCodePage;
        if (c == ':') return NameProblem::kColon;
        if (IsForbiddenCharacter(c)) return NameProblem::kForbiddenCharacter;
        if (c == '\0' || IsSeparator(c)) {
            NameProblem problem = ComponentProblem(component, name + i);
            if (problem != NameProblem::kNone) return problem;
            component = name + i + 1;
        }
    }
    return NameProblem::kNone;
}
