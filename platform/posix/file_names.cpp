// Names in a folder on POSIX: lstat, link, rename and unlink, none of which follows a symbolic
// link at the name. "Held open by another process" is a lock of RawFile's kind on the file.
#include "platform/file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_attributes.h"
#include "platform/posix/native_path.h"

NameState LookAtName(const char* path) {
    NativePath native(path);
    struct stat info;
    if (lstat(native.c_str(), &info) != 0) return errno == ENOENT ? NameState::kMissing : NameState::kRefused;
    if (!S_ISREG(info.st_mode)) return NameState::kRefused;
    int fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return NameState::kRefused;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool free = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
    close(fd);
    return free ? NameState::kFile : NameState::kBusy;
}

bool ReplaceName(const char* from, const char* to) {
    // Windows refuses to rename over a file that another process holds open or that is marked
    // read-only; the stand-in does the same, so that both builds fail alike.
    if (FileMarks(to) != 0 || LookAtName(to) == NameState::kBusy) return false;
    return rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

bool AddName(const char* existing, const char* name) {
    return link(NativePath(existing).c_str(), NativePath(name).c_str()) == 0;
}

bool RemoveName(const char* path) {
    return unlink(NativePath(path).c_str()) == 0 || errno == ENOENT;
}

void RemoveNamesThatMatch(const char* folder, bool (*matches)(const char* name)) {
    NativePath native(folder);
    DIR* listing = opendir(native.c_str());
    if (listing == nullptr) return;
    char path[kNativePathSize];
    while (const dirent* entry = readdir(listing)) {
        struct stat info;
        if (matches(entry->d_name) &&
            static_cast<size_t>(std::snprintf(path, sizeof(path), "%s/%s", native.c_str(), entry->d_name)) < sizeof(path) &&
            lstat(path, &info) == 0 && !S_ISDIR(info.st_mode)) {
            unlink(path);
        }
    }
    closedir(listing);
}
