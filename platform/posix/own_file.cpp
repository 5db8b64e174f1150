// The program's own file on Linux.
#include <fcntl.h>

#include "platform/raw_file.h"

bool RawFile::OpenOwnProgram() {
    if (IsOpen()) return false;
    handle_ = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    return IsOpen();
}
