// The program's own file on Win32.
#include <windows.h>

#include <cstdlib>

#include "platform/raw_file.h"

namespace {

// Room before the name for the "\\?\UNC\" that a long path needs.
constexpr DWORD kPrefixRoom = 8;
// The longest path Windows has: 32767 characters.
constexpr DWORD kLongestPath = 0x8000;

bool StartsWith(const wchar_t* text, const wchar_t* start) {
    for (; *start != L'\0'; ++text, ++start) {
        if (*text != *start) return false;
    }
    return true;
}

// The name as CreateFileW takes it: a name of MAX_PATH characters or more gets the prefix that
// lifts the limit ("C:\..." becomes "\\?\C:\...", "\\server\..." becomes "\\?\UNC\server\...").
// name has kPrefixRoom characters of room before it.
const wchar_t* OpenableName(wchar_t* name, DWORD length) {
    if (length < MAX_PATH || StartsWith(name, L"\\\\?\\") || StartsWith(name, L"\\\\.\\")) return name;
    if (StartsWith(name, L"\\\\")) {
        wchar_t* start = name + 1 - 7;  // the name's second backslash stays
        CopyMemory(start, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
        return start;
    }
    wchar_t* start = name - 4;
    CopyMemory(start, L"\\\\?\\", 4 * sizeof(wchar_t));
    return start;
}

}  // namespace

bool RawFile::OpenOwnProgram() {
    if (IsOpen()) return false;
    wchar_t* buffer = nullptr;
    DWORD length = 0;
    // A name that fills the whole buffer may have been cut: the buffer grows until it does not.
    for (DWORD size = MAX_PATH; size <= kLongestPath; size *= 2) {
        auto* grown = static_cast<wchar_t*>(std::realloc(buffer, (kPrefixRoom + size) * sizeof(wchar_t)));
        if (grown == nullptr) break;
        buffer = grown;
        length = GetModuleFileNameW(nullptr, buffer + kPrefixRoom, size);
        if (length == 0 || length < size) break;
        length = 0;
    }
    if (length != 0) {
        const wchar_t* name = OpenableName(buffer + kPrefixRoom, length);
        handle_ = reinterpret_cast<intptr_t>(CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    }
    std::free(buffer);
    return IsOpen();
}
