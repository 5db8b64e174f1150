// File marks on Win32, read and changed through the file's own handle.
#include "platform/file_attributes.h"

#include <windows.h>

#include "platform/raw_file.h"

namespace {

constexpr DWORD kMarks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// The attributes FILE_BASIC_INFO may set; the others (directory, reparse point, ...) are the
// system's to give.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_TEMPORARY;

HANDLE AsHandle(const RawFile& file) { return reinterpret_cast<HANDLE>(file.SystemHandle()); }

}  // namespace

uint32_t FileMarksOf(const RawFile& file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!file.IsOpen() || !GetFileInformationByHandle(AsHandle(file), &info)) return 0;
    return info.dwFileAttributes & kMarks;
}

bool SetFileMarksOf(RawFile& file, uint32_t marks) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!file.IsOpen() || !GetFileInformationByHandle(AsHandle(file), &info)) return false;
    DWORD attributes = ((info.dwFileAttributes & ~kMarks) | (marks & kMarks)) & kSettable;
    if (attributes == (info.dwFileAttributes & kSettable)) return true;
    FILE_BASIC_INFO basic = {};  // zero times are left as they are
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(AsHandle(file), FileBasicInfo, &basic, sizeof(basic)) != 0;
}
