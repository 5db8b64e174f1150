// The one reader of PE images in the tools: what a stub or the program image of an updater
// file is, and where its header names its certificate table (the Authenticode signature).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkupdate {

// Why the start of an updater file (or a stub) is no Windows program for x86, "is not a
// Windows program (no PE header)" and the like; empty for an executable PE image for i386 or
// x86-64.
std::string WhyNoWindowsProgram(const std::vector<uint8_t>& image);

// Where a PE image's header names its certificate table (data directory 4, the Authenticode
// signature): the position of that 8-byte entry in the image (0 when the image is no PE image
// or its header has no such entry) and the entry's file offset and size.
struct CertificateTableEntry {
    uint64_t at = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};
CertificateTableEntry FindCertificateTableEntry(const std::vector<uint8_t>& image);

// True for an ELF image: the native stand-in updater and the native test stubs.
bool IsLinuxProgram(const std::vector<uint8_t>& image);

// What an image is, for messages: "a Windows program", "a Linux program", "a Windows library
// or object", or "no program (a text or data)".
std::string ImageKind(const std::vector<uint8_t>& image);

}  // namespace mkupdate
