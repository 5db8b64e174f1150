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
    if (size < sizeof(DigestField)) return places;
    const uint8_t* last = image + size - sizeof(DigestField);
    for (const uint8_t* at = image; at <= last; ++at) {
        // Program images are mostly zero bytes: the first byte of the magic is looked for fast.
        at = static_cast<const uint8_t*>(std::memchr(at, magic[0], static_cast<size_t>(last - at) + 1));
        if (at == nullptr) break;
        if (std::memcmp(at, magic, kDigestMagicSize) != 0) continue;
        if (places.first == kNoField) {
            places.first = static_cast<size_t>(at - image);
        } else {
            places.second = static_cast<size_t>(at - image);
            break;
        }
    }
    return places;
}

DigestField ReadDigestField(RawFile& file) {
    uint64_t fileSize = file.FullSize();
    if (fileSize == RawFile::kInvalidFullSize) return DigestField{};
    uint32_t size = fileSize < kPackageOffset ? static_cast<uint32_t>(fileSize) : kPackageOffset;
    // In pieces of 64 KiB, each behind the last 63 bytes of the one before: a field that
    // straddles two pieces is found whole in the second, and one found whole in a piece cannot
    // start among the 63 bytes carried on, so none is found twice.
    constexpr uint32_t kPiece = 64 * 1024;
    constexpr uint32_t kCarry = sizeof(DigestField) - 1;
    auto* piece = static_cast<uint8_t*>(std::malloc(kCarry + kPiece));
    if (piece == nullptr || !file.Seek(0)) {
        std::free(piece);
        return DigestField{};
    }
    DigestField field = {};
    uint32_t fields = 0;
    uint32_t carried = 0;
    for (uint32_t done = 0; done < size && fields < 2;) {
        uint32_t length = size - done < kPiece ? size - done : kPiece;
        if (file.Read(piece + carried, length) != length) {
            fields = 0;
            break;
        }
        uint32_t filled = carried + length;
        DigestFieldPlaces places = FindDigestFields(piece, filled);
        if (places.first != kNoField && fields++ == 0) std::memcpy(&field, piece + places.first, sizeof(field));
        if (places.second != kNoField) ++fields;
        done += length;
        carried = filled < kCarry ? filled : kCarry;
        std::memmove(piece, piece + filled - carried, carried);
    }
    std::free(piece);
    return fields == 1 ? field : DigestField{};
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
    stop_.store(true);
    thread_.Join();
    std::free(buffer_);
}

void PackageDigestCheck::Start(RawFile& file, const DigestField& field) {
    if (field.kind == kDigestFieldEmpty) return;
    field_ = field;
    uint64_t fileSize = file.FullSize();
    checking_ = field.kind == kDigestFieldSha256 && fileSize != RawFile::kInvalidFullSize &&
                fileSize >= kPackageOffset && field.packageSize <= fileSize - kPackageOffset;
    if (!checking_) return;
    buffer_ = std::malloc(kPieceSize);
    if (buffer_ == nullptr || !file_.OpenSameFile(file)) {
        failed_ = true;
    } else if (!thread_.Start(Run, this)) {
        ReadOn();
    }
}

void PackageDigestCheck::Run(void* self) { static_cast<PackageDigestCheck*>(self)->ReadOn(); }

void PackageDigestCheck::ReadOn() {
    while (!failed_ && hashed_ < field_.packageSize && !stop_.load()) {
        uint64_t left = field_.packageSize - hashed_;
        uint32_t piece = left < kPieceSize ? static_cast<uint32_t>(left) : kPieceSize;
        if (file_.ReadAt(kPackageOffset + hashed_, buffer_, piece) != piece) {
            failed_ = true;
            return;
        }
        state_.Update(buffer_, piece);
        hashed_ += piece;
    }
}

bool PackageDigestCheck::StopReading() {
    stop_.store(true);
    thread_.Join();
    return checking_ && !failed_ && hashed_ < field_.packageSize;
}

void PackageDigestCheck::Continue(const void* bytes, uint32_t count) {
    uint64_t start = handed_;
    handed_ += count;
    if (!checking_ || failed_ || handed_ <= hashed_) return;
    // The bytes the check read itself come first; only those behind them are hashed.
    uint64_t skip = hashed_ > start ? hashed_ - start : 0;
    uint64_t take = handed_ - start - skip;
    if (hashed_ + take > field_.packageSize) take = field_.packageSize - hashed_;
    state_.Update(static_cast<const uint8_t*>(bytes) + skip, static_cast<uint32_t>(take));
    hashed_ += take;
}

uint32_t PackageDigestCheck::Result() {
    thread_.Join();
    if (finished_ || field_.kind == kDigestFieldEmpty) return result_;
    finished_ = true;
    // What nobody handed on (a staging that stopped early) is read here.
    stop_.store(false);
    if (checking_) ReadOn();
    bool agrees = checking_ && !failed_ && hashed_ == field_.packageSize && DigestsEqual(state_.Finish(), field_.digest);
    result_ = agrees ? UPDATE_OK : UPDATE_E_PACKAGE_READ;
    return result_;
}
