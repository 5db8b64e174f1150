// Absolute paths for the POSIX stand-ins: from the root, with either slash.
#include "platform/absolute_path.h"

bool IsAbsolutePath(const char* path) { return path[0] == '/' || path[0] == '\\'; }
