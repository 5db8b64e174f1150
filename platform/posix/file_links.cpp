// Links on POSIX: symbolic links, seen with lstat. There are no share modes to hold a folder
// with, so a hold is the check alone; the stand-in runs where nobody races it.
#include "platform/file_links.h"

#include <sys/stat.h>

#include "platform/posix/native_path.h"

bool IsLink(const char* path) {
    struct stat info;
    return lstat(NativePath(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool FolderHold::Hold(const char* path) {
    Release();
    struct stat info;
    if (lstat(NativePath(path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    handle_ = 0;
    return true;
}

void FolderHold::Release() { handle_ = kNone; }
