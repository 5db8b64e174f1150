// Names in a folder on Win32: looked at, added, moved and removed without following a link.
#include "platform/file_names.h"

#include <windows.h>

NameState LookAtName(const char* path) {
    // DELETE access with no sharing opens only when no other process has the file open, which is
    // what a rename over it needs. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and
    // FILE_FLAG_BACKUP_SEMANTICS a folder, so the handle shows what the name holds.
    HANDLE file = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return NameState::kMissing;
        return error == ERROR_SHARING_VIOLATION ? NameState::kBusy : NameState::kRefused;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = GetFileInformationByHandle(file, &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    CloseHandle(file);
    return plain ? NameState::kFile : NameState::kRefused;
}

bool ReplaceName(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool AddName(const char* existing, const char* name) {
    return CreateHardLinkA(name, existing, nullptr) != 0;
}

bool RemoveName(const char* path) {
    return DeleteFileA(path) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void RemoveNamesThatMatch(const char* folder, bool (*matches)(const char* name)) {
    char pattern[MAX_PATH];
    size_t length = lstrlenA(folder);
    if (length + 3 > sizeof(pattern)) return;
    CopyMemory(pattern, folder, length);
    CopyMemory(pattern + length, "\\*", 3);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    char path[MAX_PATH];
    do {
        size_t nameLength = lstrlenA(found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !matches(found.cFileName) ||
            length + 1 + nameLength + 1 > sizeof(path)) {
            continue;
        }
        CopyMemory(path, folder, length);
        path[length] = '\\';
        CopyMemory(path + length + 1, found.cFileName, nameLength + 1);
        RemoveName(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}
