// Names as the package stores them: ASCII-only case folding and the one rule that keeps every
// member inside the install folder, used alike by the updater and by the package writer.
#pragma once

#include "package/package_format.h"

// Raises 'A'..'Z' to 'a'..'z' in place; every other byte, double-byte halves included, stays.
void AsciiLowercase(char* text);

// Why a directory entry's name may not be written into the install folder.
enum class NameProblem {
    kNone,
    kUnterminated,        // no NUL inside the 16-byte field
    kAbsolute,            // leading backslash or slash
    kColon,               // drive letters, alternate data streams
    kClimbsOut,           // "..", or a run of dots and spaces that Windows trims to it
    kDeviceName,          // CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, any case, any extension
    kTrailingDotOrSpace,  // Windows drops it, so the file would not bear the name that was checked
    kEmptyPart,           // "", "a\\b", "a\": names a folder, or a file under another name
    kForbiddenCharacter,  // <>"|?* or a byte 0x01-0x1F: Windows creates no such name
    kInvalidCodePage,     // a lead byte at the end or before a byte that cannot end its character:
                          // Windows would turn the name into another ("b.\x81" into "b"); or a
                          // byte that is no character of code page 932 (0x80, 0xA0, 0xFD-0xFF)
};

// The first problem of the name, component by component; kNone for a name that may be written.
// Folder parts inside the install folder are allowed. The name is code page 932 text: the
// second byte of a double-byte character is never taken for a separator or one of these marks.
NameProblem FindNameProblem(const char (&name)[kMemberNameSize]);

inline bool IsSafeMemberName(const char (&name)[kMemberNameSize]) {
    return FindNameProblem(name) == NameProblem::kNone;
}
