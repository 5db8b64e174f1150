// The delta encoder: writes a delta member (package/delta_format.h) that makes the new file from
// the old one. Deterministic: the same two inputs give the same bytes. Old and new may each be
// up to 4 GiB - 1 bytes; the encoder's memory stays near 1 GiB whatever their sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace delta_encoder {

// The bytes of one file the encoder reads: at any position, in pieces.
class Input {
public:
    virtual ~Input() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly count bytes from position; false when they cannot be had.
    virtual bool ReadAt(uint64_t position, void* buffer, size_t count) = 0;
};

// A regular file, opened now; null with *error set when it cannot be opened.
std::unique_ptr<Input> OpenFileInput(const std::filesystem::path& path, std::string* error);

// Bytes in memory, which the caller keeps alive while the input is used.
std::unique_ptr<Input> MemoryInput(const std::vector<uint8_t>& bytes);

// Where the delta goes, from its first byte to its last, in order.
class Output {
public:
    virtual ~Output() = default;
    virtual bool Write(const void* data, size_t size) = 0;
};

// The delta in memory, in bytes.
class MemoryOutput final : public Output {
public:
    bool Write(const void* data, size_t size) override {
        const auto* from = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + size);
        return true;
    }
    std::vector<uint8_t> bytes;
};

// How far the work is: done of total (the old file's size, which is indexed first, plus the new
// file's, which is matched after it). Called now and then, and once with done equal to total.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// What the delta holds, for reports: how many instructions of each kind and the bytes of the new
// file each kind made.
struct DeltaStatistics {
    uint64_t copies = 0, copiedBytes = 0;
    uint64_t diffs = 0, diffedBytes = 0;
    uint64_t adds = 0, addedBytes = 0;
    uint64_t runs = 0, runBytes = 0;
    uint64_t repeats = 0, repeatedBytes = 0;
    uint64_t blocks = 0;
    uint64_t deltaSize = 0;
};

// Writes the delta that turns oldFile into newFile to output. False with *error set when an input
// cannot be read, is 4 GiB or larger, the new file changed while it was read (it is read twice:
// for the digest the header carries first, then for the matching), or the output refuses a
// write. The old file must not change meanwhile either; the release gate, which applies the
// delta to the old release, shows a delta made from one that did.
bool EncodeDelta(Input& oldFile, Input& newFile, Output& output, const Progress& progress, std::string* error,
                 DeltaStatistics* statistics = nullptr);

}  // namespace delta_encoder
