// Held folders on POSIX: a descriptor of the folder, and openat from it. There are no share modes
// here, so a held folder can still be renamed or emptied by others; what the run does goes on in
// the folder the descriptor holds, wherever it now is.
#include "platform/folder_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/native_path.h"

bool FolderHold::Hold(const char* path) {
    Release();
    int folder = open(NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    handle_ = folder;
    return true;
}

bool FolderHold::HoldIn(const FolderHold& parent, const char* name) {
    Release();
    if (!parent.IsHeld()) return false;
    // O_NOFOLLOW: a symbolic link at the name fails here instead of being followed.
    int folder = openat(static_cast<int>(parent.SystemHandle()), NativePath(name).c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    handle_ = folder;
    return true;
}

void FolderHold::Release() {
    if (handle_ == kNone) return;
    close(static_cast<int>(handle_));
    handle_ = kNone;
}
