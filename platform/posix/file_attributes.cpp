// File marks on POSIX: the read-only mark is a missing owner write bit; there are no others.
#include "platform/file_attributes.h"

#include <sys/stat.h>

#include "platform/raw_file.h"

namespace {

constexpr uint32_t kReadOnly = 1;  // FILE_ATTRIBUTE_READONLY's value, for the callers' sake

}  // namespace

uint32_t FileMarksOf(const RawFile& file) {
    struct stat info;
    if (!file.IsOpen() || fstat(static_cast<int>(file.SystemHandle()), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return (info.st_mode & S_IWUSR) == 0 ? kReadOnly : 0;
}

bool SetFileMarksOf(RawFile& file, uint32_t marks) {
    struct stat info;
    int fd = static_cast<int>(file.SystemHandle());
    if (!file.IsOpen() || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    mode_t mode = info.st_mode & 07777;
    mode_t wanted = (marks & kReadOnly) != 0 ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
    return wanted == mode || fchmod(fd, wanted) == 0;
}
