// Windows-style path to POSIX path.
#include "platform/posix/native_path.h"

#include "platform/cp932.h"

NativePath::NativePath(const char* path) {
    size_t i = 0;
    bool trailByte = false;
    for (; path[i] != '\0'; ++i) {
        if (i + 1 >= kNativePathSize) {
            path_[0] = '\0';
            return;
        }
        unsigned char byte = static_cast<unsigned char>(path[i]);
        path_[i] = (byte == '\\' && !trailByte) ? '/' : path[i];
        trailByte = !trailByte && IsDoubleByteCharacter(path + i);
    }
    path_[i] = '\0';
}
