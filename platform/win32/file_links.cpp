// Links on Win32: reparse points, looked at without following them.
#include "platform/file_links.h"

#include <windows.h>

#include "platform/win32/wide_name.h"

bool IsLink(const char* path) {
    WideName name(path);
    if (name.get() == nullptr) return false;
    DWORD attributes = GetFileAttributesW(name.get());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool FolderHold::Hold(const char* path) {
    Release();
    // FILE_LIST_DIRECTORY is an access that sharing is checked against, so leaving out
    // FILE_SHARE_DELETE keeps others from renaming or removing the folder while it is held.
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it points at; the
    // handle then shows what was opened, whatever the name pointed at a moment before.
    HANDLE folder = CreateFileByName(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (folder == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD attributes = GetFileInformationByHandle(folder, &info) ? info.dwFileAttributes : 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(folder);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(folder);
    return true;
}

void FolderHold::Release() {
    if (handle_ == kNone) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
}
