// The package digest: a SHA-256 of the package, recorded by the package writer inside the
// updater program's image, in a field of the program's data. Signing the program covers the
// field, and the field is in memory from the moment the program is loaded, so the updater
// applies only the package that was built with the program the player started, whatever
// happens to its file afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "package/digest.h"
#include "platform/raw_file.h"
#include "platform/worker_thread.h"

constexpr uint32_t kDigestMagicSize = 16;

// What the field holds.
enum : uint32_t {
    kDigestFieldEmpty = 0,   // never filled: the package was written by another tool
    kDigestFieldSha256 = 1,  // digest is the SHA-256 of packageSize bytes from kPackageOffset
};

struct DigestField {
    char magic[kDigestMagicSize];  // kDigestFieldMagic, by which the writer finds the field
    uint32_t kind;
    uint32_t reserved;  // 0
    uint64_t packageSize;
    PackageDigest digest;
};
static_assert(sizeof(DigestField) == 64, "the digest field is 64 bytes");

// The field's magic: the ASCII text "Valnea.PkgDigest". The code keeps it only inverted, so
// that the program image holds the plain text once, in the field itself.
void DigestFieldMagic(char (&magic)[kDigestMagicSize]);

// Where the program image holds the field: the positions of the first two copies of the magic
// in image (a sound stub holds exactly one). kNoField where there is none.
constexpr size_t kNoField = ~size_t{0};
struct DigestFieldPlaces {
    size_t first = kNoField;
    size_t second = kNoField;
};
DigestFieldPlaces FindDigestFields(const uint8_t* image, size_t size);

// The field of the updater file's program image (the bytes before kPackageOffset), read
// through file. An image without exactly one field gives an empty field.
DigestField ReadDigestField(RawFile& file);

// UPDATE_OK when the field is empty, or when the packageSize bytes from kPackageOffset are
// in the file and their digest is the field's; UPDATE_E_PACKAGE_READ otherwise (another
// package, a cut file, an unknown kind). Reads through buffer (kPieceSize bytes).
uint32_t CheckPackageDigest(RawFile& file, const DigestField& field, void* buffer);

// The digest of size bytes from kPackageOffset; false when they cannot be read in full.
bool ComputePackageDigest(RawFile& file, uint64_t size, void* buffer, PackageDigest* digest);

// The check of a package against a digest field, run beside everything else on a thread of its
// own where one can be had: the updater starts it as soon as it holds its own file, so that it
// reads and hashes the package while the question is shown. Once the staging reads the package
// too, the check stops its own reading and takes the rest of the bytes from the staged pieces
// (where the package is laid out in order), so that no byte is read twice after the question.
// Nothing is moved into place before Result() is known.
class PackageDigestCheck {
public:
    PackageDigestCheck() = default;
    ~PackageDigestCheck();
    PackageDigestCheck(const PackageDigestCheck&) = delete;
    PackageDigestCheck& operator=(const PackageDigestCheck&) = delete;

    // Starts checking file's package against field, reading through a second open of the same
    // file. With an empty field there is nothing to check; without a thread or a second open the
    // check runs here and now.
    void Start(RawFile& file, const DigestField& field);
    // Stops the check's own reading where it is. True when bytes are still to be hashed: the
    // caller then hands the package's bytes from its start, in order, to Continue, which takes
    // those the check has not hashed yet.
    bool StopReading();
    void Continue(const void* bytes, uint32_t count);
    // CheckPackageDigest's code, once every byte is hashed (the check reads what nobody handed
    // on); UPDATE_OK when no check was started or the field is empty.
    uint32_t Result();
    const DigestField& Field() const { return field_; }

private:
    static void Run(void* self);
    // Reads and hashes the package from where the hashing stands, until its end or a stop.
    void ReadOn();

    RawFile file_;
    DigestField field_ = {};
    void* buffer_ = nullptr;
    DigestState state_;
    uint64_t hashed_ = 0;  // bytes of the package hashed so far
    uint64_t handed_ = 0;  // bytes handed to Continue so far
    bool checking_ = false;  // a field of a known kind, within the file
    bool failed_ = false;    // the package could not be read
    bool finished_ = false;
    uint32_t result_ = 0;
    std::atomic<bool> stop_{false};
    WorkerThread thread_;
};
