// PE images as the tools read them: the DOS header, the PE header and the optional header's
// data directories, every field read within the bytes at hand.
#include "tools/lib/pe_image.h"

#include <cstdio>
#include <cstring>

namespace mkupdate {

namespace {

// Little-endian fields of an image. Every position is 64-bit and checked against the image
// before a byte is read: a header offset taken from the file may be anything up to 4 GiB,
// which 32-bit size_t arithmetic would wrap to a place before the buffer.
uint32_t Read16(const std::vector<uint8_t>& image, uint64_t at) {
    if (at > image.size() || image.size() - at < 2) return 0;
    size_t i = static_cast<size_t>(at);
    return uint32_t{image[i]} | uint32_t{image[i + 1]} << 8;
}

uint32_t Read32(const std::vector<uint8_t>& image, uint64_t at) {
    if (at > image.size() || image.size() - at < 4) return 0;
    return Read16(image, at) | Read16(image, at + 2) << 16;
}

bool HasPeHeader(const std::vector<uint8_t>& image) {
    return image.size() >= 0x40 && image[0] == 'M' && image[1] == 'Z' && Read32(image, Read32(image, 0x3C)) == 0x00004550;
}

}  // namespace

std::string WhyNoWindowsProgram(const std::vector<uint8_t>& image) {
    if (IsLinuxProgram(image)) return "is a Linux program (ELF), a program for another system, not a Windows program";
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return "is not a Windows program (no \"MZ\" header)";
    if (!HasPeHeader(image)) return "is not a Windows program (no PE header)";
    uint64_t pe = Read32(image, 0x3C);
    uint32_t machine = Read16(image, pe + 4), characteristics = Read16(image, pe + 22), magic = Read16(image, pe + 24);
    if (machine != 0x14C && machine != 0x8664) {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "0x%04X", static_cast<unsigned>(machine));
        return std::string("is a Windows program for another processor (machine ") + hex + "), not for x86";
    }
    if (magic != 0x10B && magic != 0x20B) return "is not a Windows program (no optional header)";
    if ((characteristics & 0x0002) == 0 || (characteristics & 0x2000) != 0) return "is not a Windows program but a library or an object";
    return "";
}

CertificateTableEntry FindCertificateTableEntry(const std::vector<uint8_t>& image) {
    CertificateTableEntry entry;
    if (!HasPeHeader(image)) return entry;
    uint64_t optional = uint64_t{Read32(image, 0x3C)} + 24;
    uint32_t magic = Read16(image, optional);
    if (magic != 0x10B && magic != 0x20B) return entry;
    // The number of data directories sits 92 bytes into a PE32 optional header, 108 into
    // PE32+; the security directory is entry 4, 128 or 144 bytes in.
    uint32_t directories = Read32(image, optional + (magic == 0x20B ? 108 : 92));
    uint64_t at = optional + (magic == 0x20B ? 144 : 128);
    if (directories <= 4 || at > image.size() || image.size() - at < 8) return entry;
    entry.at = at;
    entry.offset = Read32(image, at);
    entry.size = Read32(image, at + 4);
    return entry;
}

bool IsLinuxProgram(const std::vector<uint8_t>& image) {
    return image.size() >= 4 && std::memcmp(image.data(), "\x7f" "ELF", 4) == 0;
}

std::string ImageKind(const std::vector<uint8_t>& image) {
    if (IsLinuxProgram(image)) return "a Linux program";
    if (!HasPeHeader(image)) return "no program (a text or data)";
    std::string why = WhyNoWindowsProgram(image);
    if (why.empty()) return "a Windows program";
    return why.find("library") != std::string::npos ? "a Windows library or object" : "a Windows image of another kind";
}

}  // namespace mkupdate
