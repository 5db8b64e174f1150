// Names in a held folder on POSIX: fstatat, openat, linkat, renameat2 and unlinkat from the
// folder's descriptor, none of which follows a symbolic link at the name; the host's names are
// the UTF-8 forms of the code page 932 ones (NativePath). POSIX has no rename or
// removal through a descriptor, so each checks first that the name still holds the open file.
// "Held open by another process" is a lock of RawFile's kind on the file, and a rename over such
// a file or over a read-only one is refused, as Windows refuses it, so that both builds fail alike.
#include "platform/file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/folder_hold.h"
#include "platform/posix/iconv_text.h"
#include "platform/posix/native_path.h"
#include "platform/raw_file.h"

namespace {

int Folder(const FolderHold& folder) { return static_cast<int>(folder.SystemHandle()); }

// True when name in folder is, without following a link, the file that file has open.
bool NameHolds(const RawFile& file, const FolderHold& folder, const char* name) {
    struct stat named;
    struct stat open;
    return fstatat(Folder(folder), NativePath(name).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(static_cast<int>(file.SystemHandle()), &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

bool HeldByAnother(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

bool SystemAddName(RawFile& file, const FolderHold& folder, const char* name) {
    char self[64];
    std::snprintf(self, sizeof(self), "/proc/self/fd/%d", static_cast<int>(file.SystemHandle()));
    return linkat(AT_FDCWD, self, Folder(folder), NativePath(name).c_str(), AT_SYMLINK_FOLLOW) == 0;
}

MoveOutcome SystemMoveName(RawFile& file, const FolderHold& folder, const char* from, const char* to, bool replace) {
    if (!NameHolds(file, folder, from)) return MoveOutcome::kFailed;
    NativePath native(to);
    struct stat target;
    if (replace && fstatat(Folder(folder), native.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(target.st_mode)) {
        if ((target.st_mode & S_IWUSR) == 0) return MoveOutcome::kBusy;
        int fd = openat(Folder(folder), native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        bool busy = fd >= 0 && HeldByAnother(fd);
        if (fd >= 0) close(fd);
        if (busy) return MoveOutcome::kBusy;
    }
    if (renameat2(Folder(folder), NativePath(from).c_str(), Folder(folder), native.c_str(),
                  replace ? 0 : RENAME_NOREPLACE) == 0) {
        return MoveOutcome::kMoved;
    }
    return MoveOutcome::kFailed;
}

bool SystemRemoveName(RawFile& file, const FolderHold& folder, const char* name) {
    return NameHolds(file, folder, name) && unlinkat(Folder(folder), NativePath(name).c_str(), 0) == 0;
}

uint32_t SystemWrite(RawFile& file, const void* bytes, uint32_t count) { return file.Write(bytes, count); }

void SystemWait(uint32_t milliseconds) {
    struct timespec pause = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace

const FileCalls kSystemFileCalls = {SystemAddName, SystemMoveName, SystemRemoveName, SystemWrite, SystemWait};
FileCalls gFileCalls = kSystemFileCalls;

NameState LookAtNameIn(const FolderHold& folder, const char* name) {
    struct stat info;
    NativePath native(name);
    if (!folder.IsHeld()) return NameState::kRefused;
    if (fstatat(Folder(folder), native.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? NameState::kMissing : NameState::kRefused;
    }
    if (!S_ISREG(info.st_mode)) return NameState::kRefused;
    int fd = openat(Folder(folder), native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return NameState::kRefused;
    bool busy = HeldByAnother(fd);
    close(fd);
    return busy ? NameState::kBusy : NameState::kFile;
}

void ForEachName(const FolderHold& folder, void (*visit)(void* context, const char* name), void* context) {
    // The listing takes a descriptor of its own: closedir closes it, the hold's stays.
    int listed = folder.IsHeld() ? dup(Folder(folder)) : -1;
    DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (listing == nullptr) {
        if (listed >= 0) close(listed);
        return;
    }
    rewinddir(listing);
    while (const dirent* entry = readdir(listing)) {
        // The host's UTF-8 name as the code page 932 name the updater would have given it.
        char name[kNativePathSize];
        size_t written = 0;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0 ||
            !ConvertTextExactly("CP932", "UTF-8", entry->d_name, std::strlen(entry->d_name), name, sizeof(name) - 1,
                                &written)) {
            continue;
        }
        name[written] = '\0';
        visit(context, name);
    }
    closedir(listing);
}
