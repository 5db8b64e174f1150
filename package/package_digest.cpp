// Finding the digest field in a program image and checking a package against it.
#include "package/package_digest.h"

#include <cstdlib>
#include <cstring>

#include "package/package_format.h"
#include "package/package_reader.h"
#include "platform/raw_file.h"

namespace {

constexpr uint8_t kInvertedMagic[kDigestMagicSize] = {
    0xA9, 0x9E, 0x93, 0x91, 0x9A, 0x9E, 0xD1, 0xAF, 0x94, 0x98, 0xBB, 0x96, 0x98, 0x9A, 0x8C, 0x8B,
};

}  // namespace

void DigestFieldMagic(char (&magic)[kDigestMagicSize]) {
    // Read through a volatile key, so that the compiler cannot fold the plain text into a
    // constant of the image.
    volatile uint8_t key = 0xFF;
    for (uint32_t i = 0; i < kDigestMagicSize; ++i) magic[i] = static_cast<char>(kInvertedMagic[i] ^ key);
}

DigestFieldPlaces FindDigestFields(const uint8_t* image, size_t size) {
    char magic[kDigestMagicSize];
    DigestFieldMagic(magic);
    DigestFieldPlaces places;
    for (size_t at = 0; at + sizeof(DigestField) <= size; ++at) {
        if (image[at] != static_cast<uint8_t>(magic[0]) || std::memcmp(image + at, magic, kDigestMagicSize) != 0) continue;
        if (places.first == kNoField) {
            places.first = at;
        } else {
            places.second = at;
            break;
        }
    }
    return places;
}

DigestField ReadDigestField(RawFile& file) {
    DigestField field = {};
    uint64_t fileSize = file.FullSize();
    if (fileSize == RawFile::kInvalidFullSize) return field;
    uint32_t size = fileSize < kPackageOffset ? static_cast<uint32_t>(fileSize) : kPackageOffset;
    auto* image = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (image == nullptr) return field;
    if (file.Seek(0) && file.Read(image, size) == size) {
        DigestFieldPlaces places = FindDigestFields(image, size);
        if (places.first != kNoField && places.second == kNoField) std::memcpy(&field, image + places.first, sizeof(field));
    }
    std::free(image);
    return field;
}

bool ComputePackageDigest(RawFile& file, uint64_t size, void* buffer, PackageDigest* digest) {
    if (!file.Seek(kPackageOffset)) return false;
    DigestState state;
    for (uint64_t left = size; left > 0;) {
        uint32_t piece = left < kPieceSize ? static_cast<uint32_t>(left) : kPieceSize;
        if (file.Read(buffer, piece) != piece) return false;
        state.Update(buffer, piece);
        left -= piece;
    }
    *digest = state.Finish();
    return true;
}

uint32_t CheckPackageDigest(RawFile& file, const DigestField& field, void* buffer) {
    if (field.kind == kDigestFieldEmpty) return UPDATE_OK;
    if (field.kind != kDigestFieldSha256) return UPDATE_E_PACKAGE_READ;
    uint64_t fileSize = file.FullSize();
    if (fileSize == RawFile::kInvalidFullSize || fileSize < kPackageOffset ||
        field.packageSize > fileSize - kPackageOffset) {
        return UPDATE_E_PACKAGE_READ;
    }
    PackageDigest digest;
    if (!ComputePackageDigest(file, field.packageSize, buffer, &digest)) return UPDATE_E_PACKAGE_READ;
    return DigestsEqual(digest, field.digest) ? UPDATE_OK : UPDATE_E_PACKAGE_READ;
}

PackageDigestCheck::~PackageDigestCheck() {
    thread_.Join();
    std::free(buffer_);
}

void PackageDigestCheck::Start(RawFile& file, const DigestField& field) {
    if (field.kind == kDigestFieldEmpty) return;
    field_ = field;
    buffer_ = std::malloc(kPieceSize);
    if (buffer_ == nullptr) {
        result_ = UPDATE_E_PACKAGE_READ;
    } else if (!file_.OpenSameFile(file) || !thread_.Start(Run, this)) {
        result_ = CheckPackageDigest(file, field_, buffer_);
    }
}

void PackageDigestCheck::Run(void* self) {
    auto* check = static_cast<PackageDigestCheck*>(self);
    check->result_ = CheckPackageDigest(check->file_, check->field_, check->buffer_);
}

uint32_t PackageDigestCheck::Result() {
    thread_.Join();
    return result_;
}
