// Fuzz target over the updater's delta decoder. The input (delta_fuzz_input.h) is a control byte,
// the size of a small old file and a delta member: hostile headers and blocks of every kind.
// Each input is decoded twice: by the updater's streaming decoder, in its fixed workspace, and by
// the reference decoder below, which holds everything in memory and follows the format as
// plainly as it can be written. Fails when the two give different codes, when a sound decoding
// gives other bytes, when what it handed on before any end is not what the reference made up to
// there, when a piece handed on is empty or over 1 MiB, or when the old file's proof differs
// from the plain comparison. The new file's size is bounded (larger ones are skipped),
// so that output and memory stay small.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "package/delta_decoder.h"
#include "package/delta_format.h"
#include "tests/fuzz/delta_fuzz_input.h"
#include "tests/fuzz/fuzz_support.h"

using fuzz_support::Fail;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMaxNewSize = 8u << 20;

uint32_t Read32(const Bytes& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
}

uint64_t Read64(const Bytes& bytes, size_t at) {
    uint64_t value;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
}

PackageDigest Sha256(const Bytes& bytes) {
    DigestState state;
    for (size_t at = 0; at < bytes.size(); at += 1u << 20) {
        size_t count = bytes.size() - at < (1u << 20) ? bytes.size() - at : (1u << 20);
        state.Update(bytes.data() + at, static_cast<uint32_t>(count));
    }
    return state.Finish();
}

// An LEB128 number of at most five bytes from section [at, end).
bool Varint(const Bytes& section, size_t end, size_t* at, uint64_t* value) {
    *value = 0;
    for (int i = 0; i < 5; ++i) {
        if (*at >= end) return false;
        uint8_t byte = section[(*at)++];
        *value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// The format, followed step by step; the result so far goes to *out. Reading the old file
// beyond its real end is the failed read of the installed file.
uint32_t Reference(const Bytes& member, const Bytes& old, Bytes* out) {
    out->clear();
    if (member.size() < 96) return UPDATE_E_PACKAGE_READ;
    const uint64_t oldSize = Read64(member, 8), newSize = Read64(member, 48);
    if (std::memcmp(member.data(), "VTDIFF\r\n", 8) != 0 || oldSize > 0xFFFFFFFFu || newSize > 0xFFFFFFFFu ||
        Read64(member, 88) != 0) {
        return UPDATE_E_PACKAGE_READ;
    }
    int64_t position = 0;
    uint64_t distance = 0;
    size_t at = 96;
    while (at < member.size()) {
        if (member.size() - at < 8) return UPDATE_E_PACKAGE_READ;
        const uint64_t instructionSize = Read32(member, at), dataSize = Read32(member, at + 4);
        at += 8;
        if (instructionSize == 0 || instructionSize > 65536 || dataSize > (1u << 20) ||
            instructionSize + dataSize > member.size() - at) {
            return UPDATE_E_PACKAGE_READ;
        }
        size_t i = at;
        const size_t instructionsEnd = at + instructionSize;
        const size_t dataStart = instructionsEnd;
        size_t used = 0;
        at += instructionSize + dataSize;
        while (i < instructionsEnd) {
            uint64_t code;
            if (!Varint(member, instructionsEnd, &i, &code)) return UPDATE_E_PACKAGE_READ;
            const uint64_t operation = code & 7, length = code >> 3;
            if (length == 0 || out->size() + length > newSize) return UPDATE_E_PACKAGE_READ;
            if (operation <= 3) {  // COPY, COPY_AT, DIFF, DIFF_AT
                if (operation & 1) {
                    uint64_t zigzag;
                    if (!Varint(member, instructionsEnd, &i, &zigzag)) return UPDATE_E_PACKAGE_READ;
                    int64_t offset = (zigzag & 1) ? -static_cast<int64_t>(zigzag >> 1) - 1 : static_cast<int64_t>(zigzag >> 1);
                    position += offset;
                    if (position < 0) return UPDATE_E_PACKAGE_READ;
                }
                if (static_cast<uint64_t>(position) + length > oldSize) return UPDATE_E_PACKAGE_READ;
                const bool diff = (operation & 2) != 0;
                if (diff && used + length > dataSize) return UPDATE_E_PACKAGE_READ;
                for (uint64_t k = 0; k < length; ++k) {
                    if (static_cast<uint64_t>(position) + k >= old.size()) return UPDATE_E_CREATE_FILE;
                    uint8_t byte = old[static_cast<size_t>(position + k)];
                    if (diff) byte = static_cast<uint8_t>(byte + member[dataStart + used + k]);
                    out->push_back(byte);
                }
                position += static_cast<int64_t>(length);
                if (diff) used += length;
            } else if (operation == 4) {  // ADD
                if (used + length > dataSize) return UPDATE_E_PACKAGE_READ;
                out->insert(out->end(), member.begin() + dataStart + used, member.begin() + dataStart + used + length);
                used += length;
            } else if (operation == 5) {  // RUN
                if (used + 1 > dataSize) return UPDATE_E_PACKAGE_READ;
                out->insert(out->end(), length, member[dataStart + used]);
                used += 1;
            } else {  // REPEAT, REPEAT_LAST
                if (operation == 6) {
                    if (!Varint(member, instructionsEnd, &i, &distance)) return UPDATE_E_PACKAGE_READ;
                    if (distance == 0 || distance > (4u << 20) || distance > out->size()) return UPDATE_E_PACKAGE_READ;
                } else if (distance == 0) {
                    return UPDATE_E_PACKAGE_READ;
                }
                for (uint64_t k = 0; k < length; ++k) out->push_back((*out)[out->size() - distance]);
            }
        }
        if (used != dataSize) return UPDATE_E_PACKAGE_READ;
    }
    if (out->size() != newSize) return UPDATE_E_PACKAGE_READ;
    PackageDigest expected;
    std::memcpy(expected.bytes, member.data() + 56, sizeof(expected.bytes));
    return DigestsEqual(Sha256(*out), expected) ? UPDATE_OK : UPDATE_E_PACKAGE_READ;
}

class Member : public DeltaMemberStream {
public:
    explicit Member(const Bytes& bytes) : bytes_(bytes) {}
    bool ReadMember(void* buffer, uint32_t count) override {
        if (count > bytes_.size() - at_) Fail("the decoder read past the member it was told about");
        std::memcpy(buffer, bytes_.data() + at_, count);
        at_ += count;
        return true;
    }

private:
    const Bytes& bytes_;
    size_t at_ = 0;
};

class Old : public DeltaOldFile {
public:
    explicit Old(const Bytes& bytes) : bytes_(bytes) {}
    bool ReadOld(uint64_t position, void* buffer, uint32_t count) override {
        if (count == 0) Fail("an empty read of the old file");
        if (position > bytes_.size() || count > bytes_.size() - position) return false;
        std::memcpy(buffer, bytes_.data() + position, count);
        return true;
    }

private:
    const Bytes& bytes_;
};

class New : public DeltaNewFile {
public:
    uint32_t WriteNew(const void* piece, uint32_t count) override {
        if (count == 0 || count > kDeltaPieceSize) Fail("a piece of " + std::to_string(count) + " bytes");
        const uint8_t* bytes = static_cast<const uint8_t*>(piece);
        written.insert(written.end(), bytes, bytes + count);
        if (written.size() > kMaxNewSize) Fail("more output than the header allows");
        return UPDATE_OK;
    }
    Bytes written;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < delta_fuzz::kControlSize) return 0;
    const uint8_t control = data[0];
    const Bytes old = delta_fuzz::OldFile(data[1]);
    Bytes member(data + delta_fuzz::kControlSize, data + size);
    if (member.size() >= 96) {
        if (Read64(member, 48) > kMaxNewSize) return 0;
        if (control & delta_fuzz::kSealOldSize) {
            uint64_t oldSize = old.size();
            std::memcpy(member.data() + 8, &oldSize, sizeof(oldSize));
        }
        if (control & delta_fuzz::kSealNewDigest) {
            Bytes made;
            Reference(member, old, &made);
            PackageDigest digest = Sha256(made);
            std::memcpy(member.data() + 56, digest.bytes, sizeof(digest.bytes));
        }
    }

    Bytes expected;
    const uint32_t reference = Reference(member, old, &expected);

    static std::vector<uint8_t> workspace(kDeltaWorkspaceSize);
    Member stream(member);
    Old oldFile(old);
    New newFile;
    DeltaHeader header;
    uint32_t result = ReadDeltaHeader(stream, static_cast<uint32_t>(member.size()), &header);
    if (result == UPDATE_OK) {
        // The proof of the old file: its size and digest against the header's, nothing else.
        std::vector<uint8_t>& buffer = workspace;
        uint32_t proof = CheckDeltaOldFile(header, old.size(), oldFile, buffer.data());
        bool same = old.size() == header.oldSize && DigestsEqual(Sha256(old), header.oldSha256);
        if (proof != (same ? UPDATE_OK : UPDATE_E_CREATE_FILE)) Fail("the old file's proof differs");
        result = DecodeDelta(header, static_cast<uint32_t>(member.size()), stream, oldFile, newFile, workspace.data());
    }
    if (result != reference) {
        char text[96];
        std::snprintf(text, sizeof(text), "decoder 0x%08X, reference 0x%08X", static_cast<unsigned>(result),
                      static_cast<unsigned>(reference));
        Fail(text);
    }
    if (result == UPDATE_OK && newFile.written != expected) Fail("a sound delta decoded to other bytes");
    // Whatever the end, what was handed on is what the format gives up to there: a fault that
    // a later check would hide (the final digest's, above all) still shows.
    if (newFile.written.size() > expected.size() ||
        !std::equal(newFile.written.begin(), newFile.written.end(), expected.begin())) {
        Fail("the decoder handed on bytes the format does not give");
    }
    return 0;
}
