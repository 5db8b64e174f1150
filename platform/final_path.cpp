// Comparing final paths: the same on every system.
#include "platform/final_path.h"

#include "platform/raw_file.h"

namespace {

bool IsSeparator(uint16_t unit) { return unit == '\\' || unit == '/'; }

uint16_t AsciiLower(uint16_t unit) { return unit >= 'A' && unit <= 'Z' ? static_cast<uint16_t>(unit + ('a' - 'A')) : unit; }

bool SameUnit(uint16_t a, uint16_t b) { return (IsSeparator(a) && IsSeparator(b)) || AsciiLower(a) == AsciiLower(b); }

}  // namespace

bool IsFinalPathOf(const uint16_t* file, uint32_t fileLength, const uint16_t* folder, uint32_t folderLength,
                   const uint16_t* name, uint32_t nameLength) {
    if (folderLength == 0 || nameLength == 0) return false;
    bool folderEndsInSeparator = IsSeparator(folder[folderLength - 1]);
    uint32_t separator = folderEndsInSeparator ? 0 : 1;
    if (fileLength != folderLength + separator + nameLength) return false;
    for (uint32_t i = 0; i < folderLength; ++i) {
        if (!SameUnit(file[i], folder[i])) return false;
    }
    if (!folderEndsInSeparator && !IsSeparator(file[folderLength])) return false;
    const uint16_t* rest = file + folderLength + separator;
    for (uint32_t i = 0; i < nameLength; ++i) {
        if (!SameUnit(rest[i], name[i])) return false;
    }
    return true;
}

bool InstallFolderHold::HoldsAt(const RawFile& file, const char* name) const {
    return file.IsOpen() && HandleIsAt(file.SystemHandle(), name);
}

bool InstallFolderHold::HoldsAt(const FolderHold& folder, const char* name) const {
    return folder.IsHeld() && HandleIsAt(folder.SystemHandle(), name);
}
