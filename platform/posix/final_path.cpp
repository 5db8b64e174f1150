// Final paths on Linux: the kernel's name of an open descriptor (/proc/self/fd). The stand-in's
// file names are UTF-8 (NativePath), compared byte for byte, so each byte is one unit here.
#include "platform/final_path.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/native_path.h"

namespace {

// The descriptor's path, one unit per byte, in a buffer of its own (freed by the caller).
uint16_t* FinalPathOf(int descriptor, uint32_t* length) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", descriptor);
    char path[PATH_MAX];
    ssize_t got = readlink(link, path, sizeof(path));
    if (got <= 0 || static_cast<size_t>(got) >= sizeof(path)) return nullptr;
    auto* units = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(got) * sizeof(uint16_t)));
    if (units == nullptr) return nullptr;
    for (ssize_t i = 0; i < got; ++i) units[i] = static_cast<unsigned char>(path[i]);
    *length = static_cast<uint32_t>(got);
    return units;
}

}  // namespace

bool InstallFolderHold::Hold(const char* path) {
    Release();
    if (!folder_.Hold(path)) return false;
    finalPath_ = FinalPathOf(static_cast<int>(folder_.SystemHandle()), &finalLength_);
    if (finalPath_ == nullptr) folder_.Release();
    return finalPath_ != nullptr;
}

void InstallFolderHold::Release() {
    folder_.Release();
    std::free(finalPath_);
    finalPath_ = nullptr;
    finalLength_ = 0;
}

bool InstallFolderHold::HandleIsAt(intptr_t handle, const char* name) const {
    if (!IsHeld()) return false;
    NativePath native(name);
    uint32_t nameLength = static_cast<uint32_t>(std::strlen(native.c_str()));
    uint16_t* wideName = static_cast<uint16_t*>(std::malloc((nameLength + 1) * sizeof(uint16_t)));
    uint32_t fileLength = 0;
    uint16_t* filePath = FinalPathOf(static_cast<int>(handle), &fileLength);
    bool inside = false;
    if (wideName != nullptr && filePath != nullptr) {
        for (uint32_t i = 0; i < nameLength; ++i) wideName[i] = static_cast<unsigned char>(native.c_str()[i]);
        inside = IsFinalPathOf(filePath, fileLength, finalPath_, finalLength_, wideName, nameLength);
    }
    std::free(wideName);
    std::free(filePath);
    return inside;
}
