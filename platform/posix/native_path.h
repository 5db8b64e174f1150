// Turning the updater's Windows-style code page 932 paths into the POSIX stand-ins' UTF-8 ones.
#pragma once

#include <cstddef>

// Room for any path the updater builds (260 bytes, at most 390 in UTF-8) and for the longer
// ones of tests and tools.
constexpr size_t kNativePathSize = 4096;

// A Windows-style path as a POSIX one, in a fixed buffer.
class NativePath {
public:
    // The path is code page 932 text and becomes UTF-8, as Windows turns it into UTF-16 and Wine
    // into the host's UTF-8 names: a Linux folder holds the same names whichever updater wrote
    // it. Every backslash that separates path components then becomes a slash; a 0x5C byte right
    // after a lead byte is the second half of a character (ソ is 0x83 0x5C) and no separator.
    // A path that is not code page 932, or too long for the buffer, becomes the empty path, which
    // no call accepts: Windows' conversion refuses it too.
    explicit NativePath(const char* path);
    const char* c_str() const { return path_; }

private:
    char path_[kNativePathSize];
};
