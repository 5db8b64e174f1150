// Finding the game's install folder in the machine-wide registry.
#pragma once

#include <cstdint>

// The install folder buffer: a Win32 path, terminator included.
constexpr uint32_t kInstallFolderSize = 260;

// Reads "InstalledFolder" under HKEY_LOCAL_MACHINE\Software\<publisher>\<title> into buffer
// (kInstallFolderSize bytes). True only for a REG_SZ value that fits the buffer with its
// terminator in code page 932 and names an absolute folder (platform/absolute_path.h); buffer
// then holds the folder as stored, in code page 932, NUL-terminated. Missing key, missing value,
// another type, a longer value, a folder that code page 932 cannot hold exactly and a folder
// that is not absolute all give false, and buffer's content is then undefined.
bool GetInstalledFolder(char* buffer, const char* publisher, const char* title);
