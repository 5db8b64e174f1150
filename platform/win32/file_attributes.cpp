// File attributes on Win32.
#include "platform/file_attributes.h"

#include <windows.h>

void MakeFileReplaceable(const char* path) {
    // Through a handle on the file itself (FILE_FLAG_OPEN_REPARSE_POINT), so the marks of a
    // link's target are never touched, even when a link takes the file's place meanwhile.
    HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        FILE_BASIC_INFO basic = {};  // zero times are left as they are
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic));
    }
    CloseHandle(file);
}
