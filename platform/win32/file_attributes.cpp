// File marks on Win32, read and changed through a handle on the file itself.
#include "platform/file_attributes.h"

#include <windows.h>

#include "platform/file_names.h"
#include "platform/win32/wide_name.h"

namespace {

constexpr DWORD kMarks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// The attributes FILE_BASIC_INFO may set; the others (directory, reparse point, ...) are the
// system's to give.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_TEMPORARY;

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so the marks of a link's target are never
// touched, even when a link takes the file's place meanwhile.
HANDLE OpenAttributes(const char* path, DWORD access, DWORD* attributes) {
    HANDLE file = CreateFileByName(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) return file;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    *attributes = info.dwFileAttributes;
    return file;
}

void SetAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic = {};  // zero times are left as they are
    attributes &= kSettable;
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic));
}

}  // namespace

uint32_t FileMarks(const char* path) {
    DWORD attributes = 0;
    HANDLE file = OpenAttributes(path, FILE_READ_ATTRIBUTES, &attributes);
    if (file == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(file);
    return attributes & kMarks;
}

uint32_t MakeFileReplaceable(const char* path) {
    DWORD attributes = 0;
    HANDLE file = OpenAttributes(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, &attributes);
    if (file == INVALID_HANDLE_VALUE) return 0;
    if ((attributes & kMarks) != 0) SetAttributes(file, attributes & ~kMarks);
    CloseHandle(file);
    return attributes & kMarks;
}

void RestoreFileMarks(const char* path, uint32_t marks) {
    if ((marks & kMarks) == 0) return;
    DWORD attributes = 0;
    HANDLE file = OpenAttributes(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, &attributes);
    if (file == INVALID_HANDLE_VALUE) return;
    SetAttributes(file, attributes | (marks & kMarks));
    CloseHandle(file);
}

bool RemoveNameRestoringMarks(const char* path, uint32_t marks) {
    if ((marks & kMarks) == 0) return RemoveName(path);
    // Windows removes no name of a read-only file, so the name is marked for removal first,
    // through a handle, and the marks come back through the same handle before it closes.
    DWORD attributes = 0;
    HANDLE file = OpenAttributes(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, &attributes);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool removed = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != 0;
    if (removed) SetAttributes(file, attributes | (marks & kMarks));
    CloseHandle(file);
    return removed;
}
