// RawFile on POSIX: one system call per read, write and seek; the Win32 sharing rules between
// processes come from open file description locks, the read-only mark from the owner's write bit.
#include "platform/raw_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "platform/folder_hold.h"
#include "platform/posix/native_path.h"

namespace {

// A whole-file lock on this open file description. A shared lock stands for "open for reading,
// reading shared", an exclusive one for "open for writing, nothing shared". Locks of other
// descriptions conflict, also within one process, as Win32 share modes do between handles.
bool LockWholeFile(int fd, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Opens and locks, or closes again and gives -1. A directory is not a file here, as on Win32;
// opens for writing refuse a symbolic link at the path (O_NOFOLLOW), as the Windows build does;
// a regular file without its owner's write bit refuses writing, also to root.
int Locked(int fd, short lockType, bool forWriting) {
    if (fd < 0) return -1;
    struct stat info;
    bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  (!forWriting || (info.st_mode & S_IWUSR) != 0) && LockWholeFile(fd, lockType);
    if (!usable) {
        close(fd);
        return -1;
    }
    return fd;
}

int OpenLocked(const char* path, int flags, short lockType, bool forWriting) {
    return Locked(open(NativePath(path).c_str(), flags | O_CLOEXEC, 0666), lockType, forWriting);
}

int OpenAt(const FolderHold& folder, const char* name, int flags) {
    if (!folder.IsHeld()) return -1;
    return openat(static_cast<int>(folder.SystemHandle()), NativePath(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC,
                  0666);
}

// fd, or -1 when it is no regular file.
int RegularOnly(int fd) {
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool RawFile::OpenRead(const char* path) {
    if (IsOpen()) return false;
    handle_ = OpenLocked(path, O_RDONLY, F_RDLCK, false);
    return IsOpen();
}

bool RawFile::OpenWrite(const char* path) {
    if (IsOpen()) return false;
    // Truncate only once the lock is held, so a refused open leaves the file as it was.
    int fd = OpenLocked(path, O_WRONLY | O_CREAT | O_NOFOLLOW, F_WRLCK, true);
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
        close(fd);
        fd = -1;
    }
    handle_ = fd;
    return IsOpen();
}

bool RawFile::OpenRewrite(const char* path) {
    if (IsOpen()) return false;
    handle_ = OpenLocked(path, O_WRONLY | O_NOFOLLOW, F_WRLCK, true);
    return IsOpen();
}


bool RawFile::OpenNewIn(const FolderHold& folder, const char* name) {
    if (IsOpen()) return false;
    // A shared lock: others may read the file, as on Windows, but not write it.
    handle_ = Locked(OpenAt(folder, name, O_RDWR | O_CREAT | O_EXCL), F_RDLCK, true);
    return IsOpen();
}

bool RawFile::HoldIn(const FolderHold& folder, const char* name, bool forReading) {
    if (IsOpen()) return false;
    // No lock unless the bytes are held too (a shared one then: others may read, not write).
    // Others can still remove the name here, where nothing keeps them from it; what is done
    // through the hold checks the name first.
    int fd = RegularOnly(OpenAt(folder, name, O_RDONLY));
    handle_ = forReading ? Locked(fd, F_RDLCK, false) : fd;
    return IsOpen();
}

bool RawFile::OpenReadSingleNameIn(const FolderHold& folder, const char* name) {
    if (IsOpen()) return false;
    int fd = Locked(OpenAt(folder, name, O_RDONLY), F_RDLCK, false);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || info.st_nlink != 1)) {
        close(fd);
        fd = -1;
    }
    handle_ = fd;
    return IsOpen();
}

bool RawFile::OpenToRemoveIn(const FolderHold& folder, const char* name) {
    if (IsOpen()) return false;
    // O_PATH with O_NOFOLLOW opens a symbolic link itself.
    int fd = OpenAt(folder, name, O_PATH);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        close(fd);
        fd = -1;
    }
    handle_ = fd;
    return IsOpen();
}

bool RawFile::OpenToLookAtIn(const FolderHold& folder, const char* name) {
    if (IsOpen()) return false;
    handle_ = OpenAt(folder, name, O_PATH);
    return IsOpen();
}

bool RawFile::Identity(FileIdentity* identity) const {
    struct stat info;
    if (!IsOpen() || fstat(static_cast<int>(handle_), &info) != 0) return false;
    identity->volume = static_cast<uint64_t>(info.st_dev);
    identity->index = static_cast<uint64_t>(info.st_ino);
    return true;
}

bool RawFile::OpenSameFile(const RawFile& other) {
    if (IsOpen() || !other.IsOpen()) return false;
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", static_cast<int>(other.handle_));
    handle_ = open(link, O_RDONLY | O_CLOEXEC);
    return IsOpen();
}

void RawFile::Close() {
    if (!IsOpen()) return;
    close(static_cast<int>(handle_));
    handle_ = kClosed;
}

uint32_t RawFile::Read(void* buffer, uint32_t count) {
    ssize_t moved = read(static_cast<int>(handle_), buffer, count);
    return moved < 0 ? 0 : static_cast<uint32_t>(moved);
}

uint32_t RawFile::ReadAt(uint64_t position, void* buffer, uint32_t count) {
    if (position > static_cast<uint64_t>(INT64_MAX)) return 0;
    ssize_t moved = pread(static_cast<int>(handle_), buffer, count, static_cast<off_t>(position));
    return moved < 0 ? 0 : static_cast<uint32_t>(moved);
}

uint32_t RawFile::Write(const void* buffer, uint32_t count) {
    ssize_t moved = write(static_cast<int>(handle_), buffer, count);
    return moved < 0 ? 0 : static_cast<uint32_t>(moved);
}

bool RawFile::Seek(uint32_t position) {
    if (position > 0x7FFFFFFFu) return false;
    return lseek(static_cast<int>(handle_), static_cast<off_t>(position), SEEK_SET) ==
           static_cast<off_t>(position);
}

uint32_t RawFile::Size() {
    struct stat info;
    if (fstat(static_cast<int>(handle_), &info) != 0) return kInvalidSize;
    return static_cast<uint32_t>(static_cast<uint64_t>(info.st_size));
}

uint64_t RawFile::FullSize() {
    struct stat info;
    if (fstat(static_cast<int>(handle_), &info) != 0 || info.st_size < 0) return kInvalidFullSize;
    return static_cast<uint64_t>(info.st_size);
}

bool RawFile::Flush() {
    return fsync(static_cast<int>(handle_)) == 0;
}
