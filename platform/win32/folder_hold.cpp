// Held folders on Win32: opened without delete sharing, so that nobody renames or removes them
// while they are held; a folder inside another is opened relative to the other's handle.
#include "platform/folder_hold.h"

#include <windows.h>

#include "platform/win32/nt_file.h"
#include "platform/win32/wide_name.h"

namespace {

// FILE_LIST_DIRECTORY is an access that sharing is checked against, so leaving out
// FILE_SHARE_DELETE keeps others from renaming or removing the folder while it is held.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool IsPlainFolder(HANDLE folder) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(folder, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

bool FolderHold::Hold(const char* path) {
    Release();
    HANDLE folder = CreateFileByName(path, kFolderAccess, kFolderSharing, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (folder == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(folder);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(folder);
    return true;
}

bool FolderHold::HoldIn(const FolderHold& parent, const char* name) {
    Release();
    if (!parent.IsHeld()) return false;
    HANDLE folder = OpenRelative(reinterpret_cast<HANDLE>(parent.SystemHandle()), name, kFolderAccess, kFolderSharing,
                                 kOpenExisting, kDirectoryOnly, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    if (!IsPlainFolder(folder)) {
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
