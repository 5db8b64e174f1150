// Names in a folder on Win32: looked at, added, moved and removed without following a link.
#include "platform/file_names.h"

#include <windows.h>

#include "platform/cp932.h"
#include "platform/win32/wide_name.h"

NameState LookAtName(const char* path) {
    // DELETE access with no sharing opens only when no other process has the file open, which is
    // what a rename over it needs. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and
    // FILE_FLAG_BACKUP_SEMANTICS a folder, so the handle shows what the name holds.
    HANDLE file = CreateFileByName(path, DELETE | FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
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
    WideName wideFrom(from);
    WideName wideTo(to);
    return wideFrom.get() != nullptr && wideTo.get() != nullptr &&
           MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool AddName(const char* existing, const char* name) {
    WideName wideExisting(existing);
    WideName wideName(name);
    return wideExisting.get() != nullptr && wideName.get() != nullptr &&
           CreateHardLinkW(wideName.get(), wideExisting.get(), nullptr) != 0;
}

bool RemoveName(const char* path) {
    WideName name(path);
    return name.get() != nullptr && (DeleteFileW(name.get()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND);
}

void RemoveNamesThatMatch(const char* folder, bool (*matches)(const char* name)) {
    WideName wideFolder(folder);
    if (wideFolder.get() == nullptr) return;
    wchar_t path[MAX_PATH];
    size_t length = lstrlenW(wideFolder.get());
    if (length + 3 > MAX_PATH) return;
    CopyMemory(path, wideFolder.get(), length * sizeof(wchar_t));
    CopyMemory(path + length, L"\\*", 3 * sizeof(wchar_t));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // The name is asked about in code page 932; one that code page 932 cannot hold exactly
        // is none of the names asked for, and is left alone.
        size_t nameLength = lstrlenW(found.cFileName);
        char name[2 * MAX_PATH + 1];
        uint32_t written = 0;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || length + 1 + nameLength + 1 > MAX_PATH ||
            !Utf16ToCp932(reinterpret_cast<const uint16_t*>(found.cFileName), static_cast<uint32_t>(nameLength), name,
                          sizeof(name) - 1, &written)) {
            continue;
        }
        name[written] = '\0';
        if (!matches(name)) continue;
        path[length] = L'\\';
        CopyMemory(path + length + 1, found.cFileName, (nameLength + 1) * sizeof(wchar_t));
        DeleteFileW(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
