// File marks on POSIX: the read-only mark is a missing owner write bit; there are no others.
#include "platform/file_attributes.h"

#include <sys/stat.h>

#include "platform/file_names.h"
#include "platform/posix/native_path.h"

namespace {

constexpr uint32_t kReadOnly = 1;  // FILE_ATTRIBUTE_READONLY's value, for the callers' sake

// lstat: a symbolic link is no regular file, so its target's mode is never read or changed.
bool RegularFile(const NativePath& native, struct stat* info) {
    return lstat(native.c_str(), info) == 0 && S_ISREG(info->st_mode);
}

}  // namespace

uint32_t FileMarks(const char* path) {
    NativePath native(path);
    struct stat info;
    return RegularFile(native, &info) && (info.st_mode & S_IWUSR) == 0 ? kReadOnly : 0;
}

uint32_t MakeFileReplaceable(const char* path) {
    NativePath native(path);
    struct stat info;
    if (!RegularFile(native, &info) || (info.st_mode & S_IWUSR) != 0) return 0;
    chmod(native.c_str(), (info.st_mode & 07777) | S_IWUSR);
    return kReadOnly;
}

void RestoreFileMarks(const char* path, uint32_t marks) {
    NativePath native(path);
    struct stat info;
    if ((marks & kReadOnly) == 0 || !RegularFile(native, &info)) return;
    chmod(native.c_str(), (info.st_mode & 07777) & ~static_cast<mode_t>(S_IWUSR));
}

bool RemoveNameRestoringMarks(const char* path, uint32_t marks) {
    // A file's mode does not keep its names from being removed here.
    RestoreFileMarks(path, marks);
    return RemoveName(path);
}
