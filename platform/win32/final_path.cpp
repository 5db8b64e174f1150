// Final paths on Win32: GetFinalPathNameByHandleW, compared with code page 932 names converted by number.
#include "platform/final_path.h"

#include <windows.h>

#include <cstdlib>

#include "platform/cp932.h"
#include "platform/raw_file.h"

namespace {

// The handle's final path in the drive-letter form, in a buffer of its own (freed by the
// caller); null when the system gives none.
uint16_t* FinalPathOf(HANDLE handle, uint32_t* length) {
    DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return nullptr;
    auto* path = static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)));
    if (path == nullptr) return nullptr;
    DWORD got = GetFinalPathNameByHandleW(handle, path, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0 || got >= size) {
        std::free(path);
        return nullptr;
    }
    *length = got;
    return reinterpret_cast<uint16_t*>(path);
}

}  // namespace

bool InstallFolderHold::Hold(const char* path) {
    Release();
    if (!folder_.Hold(path)) return false;
    finalPath_ = FinalPathOf(reinterpret_cast<HANDLE>(folder_.SystemHandle()), &finalLength_);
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
    uint16_t wideName[MAX_PATH];
    uint32_t nameLength = 0;
    if (!IsHeld() || !Cp932ToUtf16(name, wideName, MAX_PATH, &nameLength)) return false;
    uint32_t fileLength = 0;
    uint16_t* filePath = FinalPathOf(reinterpret_cast<HANDLE>(handle), &fileLength);
    if (filePath == nullptr) return false;
    bool inside = IsFinalPathOf(filePath, fileLength, finalPath_, finalLength_, wideName, nameLength);
    std::free(filePath);
    return inside;
}
