// Delta members for the release tooling: encoding into a temporary file, the member's header
// read through the updater's code, and SHA-256 digests of files.
#include "tools/lib/delta_members.h"

#include <cstdio>
#include <fstream>
#include <random>

#include "package/delta_decoder.h"
#include "package/digest.h"
#include "platform/raw_file.h"
#include "tools/lib/output_file.h"
#include "tools/lib/tool_files.h"

namespace fs = std::filesystem;

namespace delta_members {

using tool_files::FileError;

uint64_t LargestCarriedDelta(uint64_t fileSize) { return fileSize / 4 * 3 + fileSize % 4 * 3 / 4; }

Temporaries::~Temporaries() { RemoveAll(); }

void Temporaries::RemoveAll() {
    for (const fs::path& path : paths_) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    paths_.clear();
}

std::string Temporaries::Next() {
    fs::path output = fs::u8path(output_);
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "%08x", static_cast<unsigned>(device()));
        fs::path candidate = output;
        candidate.replace_filename(fs::u8path("." + output.filename().u8string() + ".delta-" + suffix + ".tmp"));
        std::error_code error;
        if (!fs::exists(candidate, error) && !error) {
            paths_.push_back(candidate);
            return candidate.u8string();
        }
    }
    throw FileError(output_, "cannot find a free temporary name beside it for a delta");
}

void Temporaries::Drop(const std::string& path) {
    std::error_code ignored;
    fs::remove(fs::u8path(path), ignored);
}

namespace {

// The delta's bytes on their way to its file: counted and checksummed. Past the limit, or once
// the run is interrupted, a write is refused, which stops the encoder at once.
class LimitedOutput final : public delta_encoder::Output {
public:
    LimitedOutput(OutputFile& file, uint64_t limit) : file_(file), limit_(limit) {}

    bool Write(const void* data, size_t size) override {
        written_ += size;
        if (written_ > limit_) {
            overLimit_ = true;
            return false;
        }
        if (InterruptHold::Interrupted()) return false;
        if (!file_.Write(data, size)) {
            failed_ = true;
            return false;
        }
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        for (size_t done = 0; done < size;) {
            uint32_t piece = size - done > (1u << 30) ? 1u << 30 : static_cast<uint32_t>(size - done);
            UpdateChecksum(&checksum_, bytes + done, piece);
            done += piece;
        }
        return true;
    }

    uint64_t Written() const { return written_; }
    bool OverLimit() const { return overLimit_; }
    bool Failed() const { return failed_; }
    const FileChecksum& Checksum() const { return checksum_; }

private:
    OutputFile& file_;
    uint64_t limit_;
    uint64_t written_ = 0;
    bool overLimit_ = false;
    bool failed_ = false;
    FileChecksum checksum_ = {};
};

// A file the encoder reads, which stops giving bytes once the run is interrupted: the encoder
// then stops within a piece, also while it indexes the old file and writes nothing.
class InterruptibleInput final : public delta_encoder::Input {
public:
    explicit InterruptibleInput(std::unique_ptr<delta_encoder::Input> input) : input_(std::move(input)) {}
    uint64_t Size() const override { return input_->Size(); }
    bool ReadAt(uint64_t position, void* buffer, size_t count) override {
        return !InterruptHold::Interrupted() && input_->ReadAt(position, buffer, count);
    }

private:
    std::unique_ptr<delta_encoder::Input> input_;
};


}  // namespace

Attempt EncodeDeltaFile(const std::string& oldPath, const std::string& newPath, const FileChecksum& newChecksum,
                        const std::string& temporary, uint64_t limit, const delta_encoder::Progress& progress) {
    std::string error;
    std::unique_ptr<delta_encoder::Input> oldFile = delta_encoder::OpenFileInput(fs::u8path(oldPath), &error);
    if (!oldFile) throw FileError(oldPath, error);
    std::unique_ptr<delta_encoder::Input> newFile = delta_encoder::OpenFileInput(fs::u8path(newPath), &error);
    if (!newFile) throw FileError(newPath, error);
    InterruptibleInput oldInput(std::move(oldFile)), newInput(std::move(newFile));
    OutputFile file;
    if (!file.CreateNew(fs::u8path(temporary))) throw FileError(temporary, "cannot create it for a delta");
    LimitedOutput output(file, limit);
    bool encoded = delta_encoder::EncodeDelta(oldInput, newInput, output, progress, &error);
    file.Close();

    Attempt attempt;
    attempt.size = output.Written();
    if (output.OverLimit() || InterruptHold::Interrupted()) return attempt;
    if (output.Failed()) throw FileError(temporary, "cannot write it (disk full?)");
    if (!encoded) throw FileError(newPath, "its delta against " + oldPath + ": " + error);
    if (!ChecksumsEqual(tool_files::ChecksumOfFile(newPath), newChecksum)) {
        throw FileError(newPath, "changed while it was read");
    }
    attempt.carried = true;
    attempt.checksum = output.Checksum();
    return attempt;
}

std::string DigestPrefix(const PackageDigest& digest) {
    std::string text;
    char pair[3];
    for (uint32_t i = 0; i < 8; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", digest.bytes[i]);
        text += pair;
    }
    return text;
}

PackageDigest DigestOfFile(const std::string& path) {
    tool_files::SizeOfFile(path);
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in) throw FileError(path, "cannot open it for reading");
    std::vector<char> buffer(1 << 20);
    DigestState digest;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) digest.Update(buffer.data(), static_cast<uint32_t>(in.gcount()));
    }
    if (!in.eof()) throw FileError(path, "cannot read it");
    return digest.Finish();
}

}  // namespace delta_members
