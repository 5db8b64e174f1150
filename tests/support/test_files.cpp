// Test file helpers that need no system call of their own.
#include "tests/support/test_files.h"

namespace test_support {

Bytes Pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

std::string MakeFolderOfLength(const std::string& base, size_t length) {
    std::string folder = base;
    if (folder.size() + 2 > length) return "";
    while (folder.size() < length) {
        size_t part = length - folder.size() - 1;
        if (part > 100) part = 100;
        folder += kSeparator + std::string(part, 'd');
        if (!FileExists(folder) && !MakeFolder(folder)) return "";
    }
    return folder;
}

}  // namespace test_support
