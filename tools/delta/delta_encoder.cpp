// The delta encoder.
//
// Method. The old file is indexed first: a hash of the kWindow bytes at every stride-th position
// (stride 1 for files up to 32 Mi positions, larger strides beyond, so the index never passes
// 512 MiB), in buckets of four positions. The new file is then walked once, front to back, with
// one current alignment (the distance between a new byte and the old byte it is matched with),
// starting at 0: an old file changed in place keeps it from start to end. Where the bytes under
// the current alignment agree for at least kTrustRun bytes the walk skips ahead at memory speed;
// elsewhere it looks for a better alignment: the alignments used last, and the old positions
// whose window hashes like the new bytes here (with a stride s, every match of kWindow + s - 1
// bytes or more is found). A candidate takes over when its exact match from here is more than
// kSwitchMargin bytes longer than what the current alignment matches over the same bytes. As in
// bsdiff, the region the old alignment covered is then extended forward, and the new one
// backward, for as long as more than half of the bytes agree; the bytes between them are new.
//
// A region is written as COPY for the runs that agree and DIFF for the short stretches between
// them: new minus old, so that an address that moved by the same amount everywhere (code of an
// executable after an insertion) gives the same data bytes each time, which the download's
// compression takes almost for free; COPY and DIFF that go on where the last one ended need no
// offset, so such a pair costs two bytes besides the patch. New bytes are matched against the
// new file itself, LZ77-style, within the decoder's kDeltaMaxDistance: a table of the latest
// positions by their first four bytes offers candidates, REPEAT_LAST (the last distance again)
// costs one byte, and the REPEAT that saves the most bytes is taken, unless the next position
// offers a better one. The rest is ADD, long runs of one byte RUN.
//
// Where look after look finds nothing (compressed or encrypted data), the looks thin out, as
// fast LZ compressors do: the encoder then costs about a minute per GiB however little of the
// old file the new one holds.
//
// Memory: the index (at most 512 MiB), the old file in 1 MiB blocks kept up to kOldCacheBudget
// (all of a small file; the most recently used blocks of a large one), the REPEAT table (up to
// 256 MiB, by the new file's size), a window of the new file of kNewWindowSize, and one block of
// output: about 1.4 GiB at most, whatever the sizes (a quarter of that in a 32-bit build). The
// SHA-256 of the new file is taken on a second thread while the old file is indexed, since the
// header that carries it comes first.
#include "tools/delta/delta_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <numeric>
#include <system_error>
#include <thread>

#include "package/delta_format.h"
#include "package/digest.h"

namespace delta_encoder {

namespace {

constexpr uint32_t kWindow = 8;             // bytes hashed per index entry; a multiple of 8
// A 32-bit mkupdate.exe has 2 GiB of address space: it indexes and caches a quarter as much.
constexpr bool kWideAddresses = sizeof(void*) >= 8;
constexpr uint64_t kMaxIndexEntries = kWideAddresses ? 1u << 25 : 1u << 23;
constexpr uint32_t kBucketSlots = 4;
constexpr uint32_t kTrustRun = 32;          // agreeing bytes that need no look for another alignment
constexpr uint32_t kSwitchMargin = 8;
constexpr uint32_t kEvalLimit = 4096;       // how far a candidate is compared before it is judged
constexpr uint32_t kRecentShifts = 8;
constexpr uint32_t kRecentMinMatch = 8;     // a recent alignment counts from this many agreeing bytes
constexpr uint32_t kMinCopy = 5;            // agreeing bytes worth a COPY between two patches
constexpr uint32_t kMaxDiff = 64;           // a longer stretch that disagrees is new bytes, not a patch
constexpr uint32_t kMinRun = 16;            // equal new bytes worth a RUN
constexpr uint32_t kRepeatHashBytes = 4;
constexpr uint32_t kRepeatTableBits = kWideAddresses ? 22 : 20;  // at most
constexpr uint32_t kRepeatWays = 8;
constexpr uint32_t kRepeatGain = 2;         // bytes a REPEAT must save over its own size
constexpr uint64_t kRememberCopied = 256;   // copied bytes a REPEAT may take, at a COPY's end
constexpr uint32_t kPrefetchAhead = 32;     // positions; tables far larger than the caches are read ahead
constexpr uint32_t kSkipShift = 8;          // looks that find nothing before they thin out
constexpr uint64_t kMaxSkip = 16;
constexpr uint64_t kStep = 1u << 20;        // agreeing bytes taken in one step of the walk
constexpr uint64_t kMaxPending = 4u << 20;  // matched bytes not yet written, at most
constexpr uint64_t kLookahead = kStep + kEvalLimit + kWindow;
constexpr size_t kNewWindowSize = kDeltaMaxDistance + (12u << 20);
constexpr uint32_t kOldBlockBits = 20;
constexpr uint64_t kOldBlock = uint64_t{1} << kOldBlockBits;
constexpr uint64_t kOldOverlap = 1u << 16;  // read past each block, so short windows never straddle two
constexpr uint64_t kOldCacheBudget = kWideAddresses ? 512u << 20 : 128u << 20;
constexpr uint64_t kReadPiece = 4u << 20;
constexpr uint64_t kProgressStep = 16u << 20;

uint64_t Load64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

uint64_t HashWindow(const uint8_t* p) {
    uint64_t h = 0x9E3779B97F4A7C15u;
    for (uint32_t i = 0; i < kWindow; i += 8) {
        h = (h ^ Load64(p + i)) * 0xFF51AFD7ED558CCDu;
        h ^= h >> 32;
    }
    h *= 0xC4CEB9FE1A85EC53u;
    return h ^ (h >> 29);
}

// The number of equal bytes at the start of a and b, at most count.
size_t CommonPrefix(const uint8_t* a, const uint8_t* b, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t x = Load64(a + i) ^ Load64(b + i);
        if (x != 0) return i + static_cast<size_t>(__builtin_ctzll(x) >> 3);
    }
    while (i < count && a[i] == b[i]) ++i;
    return i;
}

class FileInput : public Input {
public:
    FileInput(std::ifstream stream, uint64_t size) : stream_(std::move(stream)), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t position, void* buffer, size_t count) override {
        if (position > size_ || count > size_ - position) return false;
        if (position != next_) {
            stream_.clear();
            stream_.seekg(static_cast<std::streamoff>(position));
        }
        stream_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
        bool ok = static_cast<size_t>(stream_.gcount()) == count;
        next_ = ok ? position + count : ~uint64_t{0};
        return ok;
    }

private:
    std::ifstream stream_;
    uint64_t size_;
    uint64_t next_ = 0;
};

class BytesInput : public Input {
public:
    explicit BytesInput(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(uint64_t position, void* buffer, size_t count) override {
        if (position > bytes_.size() || count > bytes_.size() - position) return false;
        if (count > 0) std::memcpy(buffer, bytes_.data() + position, count);
        return true;
    }

private:
    const std::vector<uint8_t>& bytes_;
};

// The SHA-256 of a whole input, read in pieces.
bool DigestOf(Input& input, PackageDigest* digest) {
    std::vector<uint8_t> buffer(kReadPiece);
    DigestState state;
    for (uint64_t at = 0; at < input.Size();) {
        size_t count = static_cast<size_t>(std::min<uint64_t>(kReadPiece, input.Size() - at));
        if (!input.ReadAt(at, buffer.data(), count)) return false;
        state.Update(buffer.data(), static_cast<uint32_t>(count));
        at += count;
    }
    *digest = state.Finish();
    return true;
}

// The old file's positions by the hash of the kWindow bytes that start there, at every stride-th
// position. A bucket keeps four positions; a full one gives up one of them, chosen by the new
// position, so that a window repeated all over the file keeps candidates from all over it.
class OldIndex {
public:
    // Reads the whole old file once, in order: the index and the file's SHA-256.
    bool Build(Input& old, const std::function<void(uint64_t)>& progress, PackageDigest* digest) {
        const uint64_t size = old.Size();
        uint64_t positions = size >= kWindow ? size - kWindow + 1 : 0;
        stride_ = static_cast<uint32_t>(std::max<uint64_t>(1, (positions + kMaxIndexEntries - 1) / kMaxIndexEntries));
        uint64_t entries = (positions + stride_ - 1) / stride_;
        uint64_t buckets = 1024;
        while (buckets * 2 < entries) buckets *= 2;
        mask_ = buckets - 1;
        slots_.assign(buckets * kBucketSlots, Slot{0, 0});

        std::vector<uint8_t> buffer(kReadPiece + kWindow);
        DigestState state;
        uint64_t next = 0;  // the next position to index
        for (uint64_t at = 0; at < size;) {
            size_t count = static_cast<size_t>(std::min<uint64_t>(kReadPiece, size - at));
            size_t extra = static_cast<size_t>(std::min<uint64_t>(kWindow, size - at - count));
            if (!old.ReadAt(at, buffer.data(), count + extra)) return false;
            state.Update(buffer.data(), static_cast<uint32_t>(count));
            for (; next < at + count && next + kWindow <= size; next += stride_) {
                Insert(HashWindow(buffer.data() + (next - at)), static_cast<uint32_t>(next));
            }
            at += count;
            progress(at);
        }
        *digest = state.Finish();
        return true;
    }

    uint32_t Stride() const { return stride_; }

    void Prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[(hash & mask_) * kBucketSlots]); }

    // The old positions filed under hash, at most kBucketSlots of them; returns their count.
    uint32_t Find(uint64_t hash, uint32_t* positions) const {
        const Slot* bucket = &slots_[(hash & mask_) * kBucketSlots];
        uint32_t check = Check(hash), found = 0;
        for (uint32_t i = 0; i < kBucketSlots; ++i) {
            if (bucket[i].check == check) positions[found++] = bucket[i].position;
        }
        return found;
    }

private:
    struct Slot {
        uint32_t position;
        uint32_t check;  // the hash's high half; 0 marks an empty slot
    };

    static uint32_t Check(uint64_t hash) { return static_cast<uint32_t>(hash >> 32) | 1u; }

    void Insert(uint64_t hash, uint32_t position) {
        Slot* bucket = &slots_[(hash & mask_) * kBucketSlots];
        uint32_t i = 0;
        while (i < kBucketSlots && bucket[i].check != 0) ++i;
        if (i == kBucketSlots) i = (position / stride_) % kBucketSlots;
        bucket[i] = Slot{position, Check(hash)};
    }

    std::vector<Slot> slots_;
    uint64_t mask_ = 0;
    uint32_t stride_ = 1;
};

// The old file, read in blocks of kOldBlock bytes (each with kOldOverlap bytes of the next) as
// they are asked for, and kept up to kOldCacheBudget: a small file whole, a large one's most
// recently used blocks. A failed read is remembered; its block reads as zeros meanwhile.
class OldCache {
public:
    explicit OldCache(Input& file)
        : file_(file),
          size_(file.Size()),
          capacity_(static_cast<size_t>(std::max<uint64_t>(2, kOldCacheBudget / kOldBlock))),
          slotOfBlock_(static_cast<size_t>((size_ + kOldBlock - 1) >> kOldBlockBits), -1) {}

    uint64_t Size() const { return size_; }
    bool Failed() const { return failed_; }

    // old[position] (position < Size()), and in *available how many bytes follow it in memory.
    const uint8_t* At(uint64_t position, size_t* available) {
        uint64_t block = position >> kOldBlockBits;
        if (block != currentBlock_) Load(block);
        size_t offset = static_cast<size_t>(position - (block << kOldBlockBits));
        *available = currentLength_ - offset;
        return currentData_ + offset;
    }

private:
    struct Slot {
        std::vector<uint8_t> bytes;
        uint64_t block = 0;
        uint64_t lastUse = 0;
    };

    void Load(uint64_t block) {
        int32_t index = slotOfBlock_[block];
        if (index < 0) {
            if (slots_.size() < capacity_) {
                slots_.emplace_back();
                slots_.back().bytes.resize(kOldBlock + kOldOverlap);
                index = static_cast<int32_t>(slots_.size() - 1);
            } else {
                index = 0;
                for (size_t i = 1; i < slots_.size(); ++i) {
                    if (slots_[i].lastUse < slots_[index].lastUse) index = static_cast<int32_t>(i);
                }
                slotOfBlock_[slots_[index].block] = -1;
            }
            uint64_t start = block << kOldBlockBits;
            size_t length = static_cast<size_t>(std::min(size_ - start, kOldBlock + kOldOverlap));
            if (!file_.ReadAt(start, slots_[index].bytes.data(), length)) {
                failed_ = true;
                std::fill(slots_[index].bytes.begin(), slots_[index].bytes.end(), 0);
            }
            slots_[index].block = block;
            slotOfBlock_[block] = index;
        }
        Slot& slot = slots_[index];
        slot.lastUse = ++clock_;
        currentBlock_ = block;
        currentData_ = slot.bytes.data();
        currentLength_ = static_cast<size_t>(std::min(size_ - (block << kOldBlockBits), kOldBlock + kOldOverlap));
    }

    Input& file_;
    uint64_t size_;
    size_t capacity_;
    std::vector<int32_t> slotOfBlock_;
    std::vector<Slot> slots_;
    uint64_t clock_ = 0;
    uint64_t currentBlock_ = ~uint64_t{0};
    const uint8_t* currentData_ = nullptr;
    size_t currentLength_ = 0;
    bool failed_ = false;
};

// A stretch of the new file in memory: what is held starts at the oldest byte still needed and
// reaches as far ahead as the buffer allows. Every byte is read once, in order, and hashed, so
// that a file that changed since its digest went into the header shows.
class NewWindow {
public:
    explicit NewWindow(Input& file) : file_(file), size_(file.Size()), buffer_(kNewWindowSize) {}

    // Holds new[from, to), to cut at the file's end; from never goes back. False when the file
    // cannot be read.
    bool Hold(uint64_t from, uint64_t to) {
        to = std::min(to, size_);
        if (to <= end_) return true;
        if (from > start_) {
            std::memmove(buffer_.data(), buffer_.data() + (from - start_), static_cast<size_t>(end_ - from));
            start_ = from;
        }
        size_t count = static_cast<size_t>(std::min<uint64_t>(size_ - end_, start_ + buffer_.size() - end_));
        if (!file_.ReadAt(end_, buffer_.data() + (end_ - start_), count)) return false;
        digest_.Update(buffer_.data() + (end_ - start_), static_cast<uint32_t>(count));
        end_ += count;
        return to <= end_;
    }

    const uint8_t* At(uint64_t position) const { return buffer_.data() + (position - start_); }
    uint64_t End() const { return end_; }
    // The SHA-256 of what was read, once the whole file has been held.
    PackageDigest Digest() { return digest_.Finish(); }

private:
    Input& file_;
    uint64_t size_;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    DigestState digest_;
};

// New positions by their first kRepeatHashBytes bytes, the latest kRepeatWays per bucket, each
// with those bytes, so that a bucket is judged without reading the new file at its positions.
class RepeatTable {
public:
    // About a bucket per two positions of the new file, within limits.
    explicit RepeatTable(uint64_t newSize) {
        while (bits_ < kRepeatTableBits && (uint64_t{2} << bits_) < newSize) ++bits_;
        entries_.assign(size_t{kRepeatWays} << bits_, Entry{0, 0});
    }

    void Prefetch(const uint8_t* bytes) const { __builtin_prefetch(Bucket(Head(bytes))); }

    void Add(const uint8_t* bytes, uint64_t position) {
        uint32_t head = Head(bytes);
        Entry* bucket = Bucket(head);
        for (uint32_t k = kRepeatWays - 1; k > 0; --k) bucket[k] = bucket[k - 1];
        bucket[0] = Entry{static_cast<uint32_t>(position + 1), head};
    }

    // Calls visit(position) for each filed position that starts with the same bytes, latest first.
    template <class Visit>
    void ForEach(const uint8_t* bytes, Visit visit) const {
        uint32_t head = Head(bytes);
        const Entry* bucket = Bucket(head);
        for (uint32_t k = 0; k < kRepeatWays && bucket[k].positionPlusOne != 0; ++k) {
            if (bucket[k].head == head) visit(uint64_t{bucket[k].positionPlusOne} - 1);
        }
    }

private:
    struct Entry {
        uint32_t positionPlusOne;  // 0: empty
        uint32_t head;
    };

    static uint32_t Head(const uint8_t* bytes) {
        uint32_t value;
        std::memcpy(&value, bytes, sizeof(value));
        return value;
    }
    Entry* Bucket(uint32_t head) { return &entries_[((head * 2654435761u) >> (32 - bits_)) * kRepeatWays]; }
    const Entry* Bucket(uint32_t head) const { return &entries_[((head * 2654435761u) >> (32 - bits_)) * kRepeatWays]; }

    uint32_t bits_ = 12;
    std::vector<Entry> entries_;
};

// Instructions and data collected into blocks, each written out as soon as the next
// instruction or its data would not fit.
class BlockWriter {
public:
    BlockWriter(Output& output, DeltaStatistics* statistics) : output_(output), statistics_(*statistics) {
        instructions_.reserve(kDeltaMaxInstructionSize);
        data_.reserve(kDeltaMaxDataSize);
    }

    bool Header(const DeltaHeader& header) { return Put(&header, sizeof(header)); }

    bool Copy(uint64_t oldPosition, uint64_t length) {
        if (!MakeRoom(0)) return false;
        Instruction(kDeltaCopy, length, oldPosition);
        ++statistics_.copies;
        statistics_.copiedBytes += length;
        return true;
    }

    // patch holds new minus old for each byte.
    bool Diff(uint64_t oldPosition, const uint8_t* patch, uint64_t length) {
        while (length > 0) {
            if (!MakeRoom(1)) return false;
            uint64_t count = std::min<uint64_t>(length, kDeltaMaxDataSize - data_.size());
            Instruction(kDeltaDiff, count, oldPosition);
            data_.insert(data_.end(), patch, patch + count);
            ++statistics_.diffs;
            statistics_.diffedBytes += count;
            oldPosition += count;
            patch += count;
            length -= count;
        }
        return true;
    }

    bool Add(const uint8_t* bytes, uint64_t length) {
        while (length > 0) {
            if (!MakeRoom(1)) return false;
            uint64_t count = std::min<uint64_t>(length, kDeltaMaxDataSize - data_.size());
            Instruction(kDeltaAdd, count, 0);
            data_.insert(data_.end(), bytes, bytes + count);
            ++statistics_.adds;
            statistics_.addedBytes += count;
            bytes += count;
            length -= count;
        }
        return true;
    }

    bool Run(uint8_t byte, uint64_t length) {
        if (!MakeRoom(1)) return false;
        Instruction(kDeltaRun, length, 0);
        data_.push_back(byte);
        ++statistics_.runs;
        statistics_.runBytes += length;
        return true;
    }

    // The new bytes written distance bytes before, again.
    bool Repeat(uint64_t distance, uint64_t length) {
        if (!MakeRoom(0)) return false;
        if (distance == distance_) {
            Varint(length << kDeltaOperationBits | kDeltaRepeatLast);
        } else {
            Varint(length << kDeltaOperationBits | kDeltaRepeat);
            Varint(distance);
            distance_ = distance;
        }
        ++statistics_.repeats;
        statistics_.repeatedBytes += length;
        return true;
    }

    // What a REPEAT of length bytes from distance back costs.
    uint32_t RepeatSize(uint64_t distance, uint64_t length) const {
        return VarintSize(length << kDeltaOperationBits) + (distance == distance_ ? 0 : VarintSize(distance));
    }

    static uint32_t VarintSize(uint64_t value) {
        uint32_t size = 1;
        while (value >= 0x80) {
            value >>= 7;
            ++size;
        }
        return size;
    }

    uint64_t LastDistance() const { return distance_; }

    bool Finish() { return Flush(); }

private:
    // The longest instruction: its code and an offset, kDeltaMaxVarintSize bytes each.
    static constexpr size_t kLongestInstruction = 2 * kDeltaMaxVarintSize;

    void Varint(uint64_t value) {
        while (value >= 0x80) {
            instructions_.push_back(static_cast<uint8_t>(value | 0x80));
            value >>= 7;
        }
        instructions_.push_back(static_cast<uint8_t>(value));
    }

    // COPY and DIFF take the old file's position as the decoder has it, and say where to go
    // only when that is somewhere else.
    void Instruction(uint32_t operation, uint64_t length, uint64_t oldPosition) {
        const bool fromOld = operation == kDeltaCopy || operation == kDeltaDiff;
        const bool seek = fromOld && oldPosition != position_;
        Varint(length << kDeltaOperationBits | operation | (seek ? kDeltaOffsetFollows : 0));
        if (seek) {
            int64_t offset = static_cast<int64_t>(oldPosition - position_);
            Varint(offset < 0 ? (static_cast<uint64_t>(-(offset + 1)) << 1) | 1 : static_cast<uint64_t>(offset) << 1);
        }
        if (fromOld) position_ = oldPosition + length;
    }

    // Room in this block for one more instruction and at least dataBytes of data.
    bool MakeRoom(size_t dataBytes) {
        if (instructions_.size() + kLongestInstruction <= kDeltaMaxInstructionSize &&
            data_.size() + dataBytes <= kDeltaMaxDataSize) {
            return true;
        }
        return Flush();
    }

    bool Flush() {
        if (instructions_.empty()) return true;
        DeltaBlockHeader block = {static_cast<uint32_t>(instructions_.size()), static_cast<uint32_t>(data_.size())};
        bool ok = Put(&block, sizeof(block)) && Put(instructions_.data(), instructions_.size()) &&
                  Put(data_.data(), data_.size());
        ++statistics_.blocks;
        instructions_.clear();
        data_.clear();
        return ok;
    }

    bool Put(const void* bytes, size_t size) {
        statistics_.deltaSize += size;
        return size == 0 || output_.Write(bytes, size);
    }

    Output& output_;
    DeltaStatistics& statistics_;
    std::vector<uint8_t> instructions_;
    std::vector<uint8_t> data_;
    uint64_t position_ = 0;  // the decoder's old file position
    uint64_t distance_ = 0;  // the decoder's last REPEAT distance
};

class Encoder {
public:
    // newDigest: the SHA-256 of the new file as the header gives it.
    Encoder(Input& oldFile, Input& newFile, const PackageDigest& newDigest, OldIndex& index, BlockWriter& writer,
            std::function<void(uint64_t)> progress)
        : old_(oldFile), window_(newFile), newDigest_(newDigest), index_(index), writer_(writer),
          newSize_(newFile.Size()), progress_(std::move(progress)) {}

    // Writes the blocks; false with *error set on a failed read or write.
    bool Run(std::string* error) {
        uint64_t nextReport = kProgressStep;
        while (scan_ < newSize_) {
            keep_ = lastScan_ > kDeltaMaxDistance ? lastScan_ - kDeltaMaxDistance : 0;
            if (!window_.Hold(keep_, scan_ + kLookahead)) return Fail("cannot read the new file", error);
            if (scan_ - lastScan_ > kMaxPending && !WritePending(scan_)) return Fail(kWriteFailed, error);
            uint64_t limit = std::min<uint64_t>(kStep, window_.End() - scan_);
            uint64_t run = ForwardRun(scan_, Shifted(scan_, lastShift_), limit);
            if (run >= kTrustRun) {
                scan_ += run;
                misses_ = 0;
            } else {
                Candidate candidate;
                if (FindCandidate(&candidate)) {
                    if (!SwitchTo(candidate)) return Fail(kWriteFailed, error);
                    misses_ = 0;
                } else {
                    misses_ = sawCandidate_ ? 0 : misses_ + 1;
                    scan_ += Skip(misses_);
                }
            }
            if (old_.Failed()) return Fail("cannot read the old file", error);
            if (scan_ >= nextReport) {
                progress_(scan_);
                nextReport = scan_ + kProgressStep;
            }
        }
        if (!WritePending(newSize_) || !writer_.Finish()) return Fail(kWriteFailed, error);
        if (old_.Failed()) return Fail("cannot read the old file", error);
        if (!DigestsEqual(window_.Digest(), newDigest_)) return Fail("the new file changed while it was read", error);
        progress_(newSize_);
        return true;
    }

private:
    static constexpr const char* kWriteFailed = "cannot write the delta";

    struct Candidate {
        int64_t shift = 0;
        uint64_t start = 0;   // where its exact match starts, at or before the scan position
        uint64_t length = 0;  // its exact match from the scan position on
    };

    static bool Fail(const char* what, std::string* error) {
        *error = what;
        return false;
    }

    // The old position a new position has under an alignment; may lie outside the old file.
    static int64_t Shifted(uint64_t position, int64_t shift) { return static_cast<int64_t>(position) + shift; }

    bool InOld(int64_t position) const {
        return position >= 0 && static_cast<uint64_t>(position) < old_.Size();
    }

    // Equal bytes from new[at] and old[oldAt] on, at most limit; new must be held that far.
    uint64_t ForwardRun(uint64_t at, int64_t oldAt, uint64_t limit) {
        if (!InOld(oldAt)) return 0;
        uint64_t from = static_cast<uint64_t>(oldAt);
        limit = std::min(limit, old_.Size() - from);
        const uint8_t* bytes = window_.At(at);
        uint64_t done = 0;
        while (done < limit) {
            size_t available;
            const uint8_t* oldBytes = old_.At(from + done, &available);
            size_t count = static_cast<size_t>(std::min<uint64_t>(available, limit - done));
            size_t equal = CommonPrefix(bytes + done, oldBytes, count);
            done += equal;
            if (equal < count) break;
        }
        return done;
    }

    // Equal bytes just before new[at] and old[oldAt], going back, at most limit.
    uint64_t BackwardRun(uint64_t at, int64_t oldAt, uint64_t limit) {
        if (oldAt <= 0 || static_cast<uint64_t>(oldAt) > old_.Size()) return 0;
        limit = std::min(limit, static_cast<uint64_t>(oldAt));
        uint64_t done = 0;
        while (done < limit) {
            uint64_t oldPosition = static_cast<uint64_t>(oldAt) - done - 1;
            if (*window_.At(at - done - 1) != OldByte(oldPosition)) break;
            ++done;
        }
        return done;
    }

    uint8_t OldByte(uint64_t position) {
        size_t available;
        return *old_.At(position, &available);
    }

    // Calls visit(newBytes, oldBytes, count) over new[at, at + length) and the old bytes under
    // shift, in order, as far as the old file reaches; returns how far that is.
    template <class Visit>
    uint64_t Walk(uint64_t at, int64_t shift, uint64_t length, Visit visit) {
        int64_t oldAt = Shifted(at, shift);
        if (!InOld(oldAt)) return 0;
        uint64_t from = static_cast<uint64_t>(oldAt);
        length = std::min(length, old_.Size() - from);
        for (uint64_t done = 0; done < length;) {
            size_t available;
            const uint8_t* oldBytes = old_.At(from + done, &available);
            size_t count = static_cast<size_t>(std::min<uint64_t>(available, length - done));
            visit(window_.At(at + done), oldBytes, count);
            done += count;
        }
        return length;
    }

    // Bytes of new[at, at + length) that agree with the old file under shift.
    uint64_t CountMatches(uint64_t at, int64_t shift, uint64_t length) {
        uint64_t matches = 0;
        Walk(at, shift, length, [&](const uint8_t* a, const uint8_t* b, size_t count) {
            size_t i = 0;
            for (; i + 8 <= count; i += 8) {
                uint64_t x = Load64(a + i) ^ Load64(b + i);
                if (x == 0) {
                    matches += 8;
                } else {
                    for (uint32_t k = 0; k < 8; ++k) matches += ((x >> (8 * k)) & 0xFF) == 0;
                }
            }
            for (; i < count; ++i) matches += a[i] == b[i];
        });
        return matches;
    }

    // How far from new[at] the alignment shift is worth following, as bsdiff measures it: the
    // length, within limit, after which the bytes that agree outnumber the others by the most.
    uint64_t ExtendForward(uint64_t at, int64_t shift, uint64_t limit) {
        int64_t score = 0, bestScore = 0;
        uint64_t done = 0, best = 0;
        Walk(at, shift, limit, [&](const uint8_t* a, const uint8_t* b, size_t count) {
            size_t i = 0;
            while (i < count) {
                if (i + 8 <= count && Load64(a + i) == Load64(b + i)) {
                    i += 8;
                    score += 8;
                } else {
                    score += a[i] == b[i] ? 1 : -1;
                    ++i;
                }
                if (score > bestScore) {
                    bestScore = score;
                    best = done + i;
                }
            }
            done += count;
        });
        return best;
    }

    // The same backward from new[at] (exclusive), at most limit bytes.
    uint64_t ExtendBackward(uint64_t at, int64_t shift, uint64_t limit) {
        int64_t oldAt = Shifted(at, shift);
        if (oldAt <= 0 || static_cast<uint64_t>(oldAt) > old_.Size()) return 0;
        limit = std::min(limit, static_cast<uint64_t>(oldAt));
        int64_t score = 0, bestScore = 0;
        uint64_t best = 0;
        for (uint64_t i = 1; i <= limit; ++i) {
            score += *window_.At(at - i) == OldByte(static_cast<uint64_t>(oldAt) - i) ? 1 : -1;
            if (score > bestScore) {
                bestScore = score;
                best = i;
            }
        }
        return best;
    }

    // How far to go after misses looks in a row that found nothing at all: in new bytes
    // that match nothing (compressed or encrypted data) the looks thin out, as fast LZ
    // compressors do, and the first find brings them back to every byte. Steps share no
    // factor with the index's stride, so that the looks still meet every residue of it: every
    // match of kWindow + step * stride bytes is still found.
    uint64_t Skip(uint64_t misses) const {
        uint64_t step = 1 + std::min<uint64_t>(misses >> kSkipShift, kMaxSkip - 1);
        while (std::gcd(step, uint64_t{index_.Stride()}) != 1) --step;
        return step;
    }

    // The same for REPEAT, whose table holds every position looked at.
    static uint64_t RepeatSkip(uint64_t misses) { return 1 + std::min<uint64_t>(misses >> kSkipShift, kMaxSkip - 1); }

    // The best other alignment at scan_: one used lately, or one the index offers.
    // sawCandidate_ tells whether any alignment was found here, better or not.
    bool FindCandidate(Candidate* best) {
        uint64_t limit = std::min<uint64_t>(kEvalLimit, window_.End() - scan_);
        bool found = false;
        auto consider = [&](int64_t shift, uint64_t minimum) {
            if (shift == lastShift_) return;
            uint64_t length = ForwardRun(scan_, Shifted(scan_, shift), limit);
            if (length >= minimum && length > best->length) {
                best->shift = shift;
                best->length = length;
                found = true;
            }
        };
        for (int64_t shift : recent_) consider(shift, kRecentMinMatch);
        uint64_t ahead = kPrefetchAhead * Skip(misses_);
        if (scan_ + ahead + kWindow <= window_.End()) index_.Prefetch(HashWindow(window_.At(scan_ + ahead)));
        if (scan_ + kWindow <= window_.End()) {
            uint32_t positions[kBucketSlots];
            uint32_t count = index_.Find(HashWindow(window_.At(scan_)), positions);
            for (uint32_t i = 0; i < count; ++i) {
                consider(static_cast<int64_t>(positions[i]) - static_cast<int64_t>(scan_), kWindow);
            }
        }
        sawCandidate_ = found;
        if (!found) return false;
        uint64_t matches = CountMatches(scan_, lastShift_, best->length);
        // A jump costs its offset now and most likely one back later.
        uint64_t jump = static_cast<uint64_t>(best->shift > lastShift_ ? best->shift - lastShift_ : lastShift_ - best->shift);
        if (best->length <= matches + kSwitchMargin + 2 * BlockWriter::VarintSize(2 * jump)) return false;
        best->start = scan_ - BackwardRun(scan_, Shifted(scan_, best->shift), scan_ - lastScan_);
        return true;
    }

    // Ends the pending region where the candidate's begins, writes it, and follows the candidate.
    bool SwitchTo(const Candidate& candidate) {
        uint64_t start = candidate.start;
        uint64_t forward = ExtendForward(lastScan_, lastShift_, start - lastScan_);
        uint64_t backward = ExtendBackward(start, candidate.shift, start - lastScan_);
        if (lastScan_ + forward > start - backward) {
            // The two extensions overlap: split where the old alignment's bytes give way to the
            // new one's with the most agreeing bytes on each side.
            uint64_t overlap = lastScan_ + forward - (start - backward);
            int64_t score = 0, bestScore = 0;
            uint64_t split = 0;
            for (uint64_t i = 0; i < overlap; ++i) {
                uint64_t at = start - backward + i;
                score += Agrees(at, lastShift_) ? 1 : 0;
                score -= Agrees(at, candidate.shift) ? 1 : 0;
                if (score > bestScore) {
                    bestScore = score;
                    split = i + 1;
                }
            }
            forward = forward - overlap + split;
            backward -= split;
        }
        if (!WriteAligned(lastScan_, forward, lastShift_) ||
            !WriteNew(lastScan_ + forward, start - backward - (lastScan_ + forward))) {
            return false;
        }
        RememberShift(lastShift_);
        lastScan_ = start - backward;
        lastShift_ = candidate.shift;
        scan_ += candidate.length;
        return true;
    }

    bool Agrees(uint64_t at, int64_t shift) {
        int64_t oldAt = Shifted(at, shift);
        return InOld(oldAt) && *window_.At(at) == OldByte(static_cast<uint64_t>(oldAt));
    }

    void RememberShift(int64_t shift) {
        auto found = std::find(recent_.begin(), recent_.end(), shift);
        if (found != recent_.end()) recent_.erase(found);
        recent_.insert(recent_.begin(), shift);
        if (recent_.size() > kRecentShifts) recent_.pop_back();
    }

    // Writes what lies between lastScan_ and end: the pending region as far as its alignment is
    // worth following, the rest as new bytes. The alignment stays.
    bool WritePending(uint64_t end) {
        uint64_t forward = ExtendForward(lastScan_, lastShift_, end - lastScan_);
        if (!WriteAligned(lastScan_, forward, lastShift_) || !WriteNew(lastScan_ + forward, end - lastScan_ - forward)) {
            return false;
        }
        lastScan_ = end;
        return true;
    }

    // new[at, at + length) under shift: COPY where it agrees, DIFF for short stretches that do
    // not (with agreeing runs too short for a COPY of their own inside them), new bytes for long ones.
    bool WriteAligned(uint64_t at, uint64_t length, int64_t shift) {
        const uint64_t end = at + length;
        while (at < end) {
            uint64_t run = ForwardRun(at, Shifted(at, shift), end - at);
            if (run > 0 && (run >= kMinCopy || at + run == end)) {
                if (!writer_.Copy(static_cast<uint64_t>(Shifted(at, shift)), run)) return false;
                // Short copies lie among new bytes (executables); the end of a long one is enough.
                RememberWritten(at + run - std::min<uint64_t>(run, kRememberCopied), std::min<uint64_t>(run, kRememberCopied));
                at += run;
                continue;
            }
            uint64_t stop = at + run;
            while (stop < end) {
                while (stop < end && !Agrees(stop, shift)) ++stop;
                if (stop == end) break;
                uint64_t agree = ForwardRun(stop, Shifted(stop, shift), std::min<uint64_t>(kMinCopy, end - stop));
                if (agree >= kMinCopy || stop + agree == end) break;
                stop += agree;
            }
            uint64_t count = stop - at;
            if (count > kMaxDiff) {
                if (!WriteNew(at, count)) return false;
            } else {
                uint8_t patch[kMaxDiff];
                for (uint64_t i = 0; i < count; ++i) {
                    patch[i] = static_cast<uint8_t>(*window_.At(at + i) - OldByte(static_cast<uint64_t>(Shifted(at + i, shift))));
                }
                if (!writer_.Diff(static_cast<uint64_t>(Shifted(at, shift)), patch, count)) return false;
                RememberWritten(at, count);
            }
            at = stop;
        }
        return true;
    }

    // new[at, at + length) as new bytes: RUN for long runs of one byte, REPEAT where the same
    // bytes were written shortly before, ADD for the rest.
    bool WriteNew(uint64_t at, uint64_t length) {
        const uint64_t end = at + length;
        uint64_t literal = at;  // the first byte not yet written
        auto flushLiteral = [&](uint64_t upTo) {
            bool ok = writer_.Add(window_.At(literal), upTo - literal);
            literal = upTo;
            return ok;
        };
        uint64_t misses = 0;
        for (uint64_t i = at; i < end;) {
            const uint8_t* here = window_.At(i);
            const uint64_t step = RepeatSkip(misses);
            if (i + step * kPrefetchAhead + kRepeatHashBytes <= end) repeats_.Prefetch(here + step * kPrefetchAhead);
            uint64_t run = 1;
            while (i + run < end && here[run] == here[0]) ++run;
            if (run >= kMinRun) {
                if (!flushLiteral(i) || !writer_.Run(here[0], run)) return false;
                RememberWritten(i, run);
                i += run;
                literal = i;
                misses = 0;
                continue;
            }
            if (i + kRepeatHashBytes <= end) {
                Repeat repeat = BestRepeat(i, end);
                // A better one a byte later is worth the byte left as new.
                if (repeat.saving > 0 && i + 1 + kRepeatHashBytes <= end &&
                    BestRepeat(i + 1, end).saving > repeat.saving + 1) {
                    repeat.saving = 0;
                }
                if (repeat.saving > 0) {
                    if (!flushLiteral(i) || !writer_.Repeat(repeat.distance, repeat.length)) return false;
                    RememberWritten(i, repeat.length);
                    i += repeat.length;
                    literal = i;
                    misses = 0;
                    continue;
                }
                RememberWritten(i, 1);
                ++misses;
            }
            i += step;
        }
        return flushLiteral(end);
    }

    struct Repeat {
        uint64_t distance = 0;
        uint64_t length = 0;
        int64_t saving = 0;  // bytes saved beyond kRepeatGain; 0: none worth it
    };

    // The REPEAT at new[at] (up to end) that saves the most: at the last distance, or one of
    // the positions whose first bytes hash like these.
    Repeat BestRepeat(uint64_t at, uint64_t end) {
        Repeat best;
        const uint8_t* here = window_.At(at);
        auto consider = [&](uint64_t from) {
            if (from >= at || at - from > kDeltaMaxDistance || from < keep_) return;
            uint64_t length = CommonPrefix(here, window_.At(from), static_cast<size_t>(end - at));
            int64_t saving = static_cast<int64_t>(length) - writer_.RepeatSize(at - from, length) - kRepeatGain + 1;
            if (saving > best.saving) best = Repeat{at - from, length, saving};
        };
        if (writer_.LastDistance() != 0 && writer_.LastDistance() <= at) consider(at - writer_.LastDistance());
        repeats_.ForEach(here, consider);
        return best;
    }

    // Files new positions [at, at + count) where REPEAT can find them.
    void RememberWritten(uint64_t at, uint64_t count) {
        for (uint64_t i = at; i < at + count && i + kRepeatHashBytes <= newSize_; ++i) {
            repeats_.Add(window_.At(i), i);
        }
    }

    OldCache old_;
    NewWindow window_;
    PackageDigest newDigest_;
    OldIndex& index_;
    BlockWriter& writer_;
    uint64_t newSize_;
    std::function<void(uint64_t)> progress_;
    uint64_t scan_ = 0;
    uint64_t lastScan_ = 0;  // where the pending region starts; everything before it is written
    int64_t lastShift_ = 0;  // the pending region's alignment
    uint64_t keep_ = 0;      // the first new byte the window holds
    uint64_t misses_ = 0;    // looks in a row that found no other alignment at all
    bool sawCandidate_ = false;
    std::vector<int64_t> recent_;
    // The latest new position (+ 1) written as new bytes, by the hash of its first bytes.
    RepeatTable repeats_{newSize_};
};

}  // namespace

std::unique_ptr<Input> OpenFileInput(const std::filesystem::path& path, std::string* error) {
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
        *error = "not a regular file";
        return nullptr;
    }
    uint64_t size = std::filesystem::file_size(path, code);
    std::ifstream stream(path, std::ios::binary);
    if (code || !stream) {
        *error = "cannot be opened";
        return nullptr;
    }
    return std::make_unique<FileInput>(std::move(stream), size);
}

std::unique_ptr<Input> MemoryInput(const std::vector<uint8_t>& bytes) { return std::make_unique<BytesInput>(bytes); }

bool EncodeDelta(Input& oldFile, Input& newFile, Output& output, const Progress& progress, std::string* error,
                 DeltaStatistics* statistics) {
    DeltaStatistics unused;
    if (statistics == nullptr) statistics = &unused;
    *statistics = DeltaStatistics();
    const uint64_t oldSize = oldFile.Size(), newSize = newFile.Size();
    if (oldSize > kDeltaMaxFileSize || newSize > kDeltaMaxFileSize) {
        *error = "a file of 4 GiB or more cannot take part in a delta";
        return false;
    }
    const uint64_t total = oldSize + newSize;
    auto report = [&](uint64_t done) {
        if (progress) progress(done, total);
    };

    DeltaHeader header = {};
    std::memcpy(header.magic, kDeltaMagic, kDeltaMagicSize);
    header.oldSize = oldSize;
    header.newSize = newSize;
    bool newRead = false;
    std::thread newDigest([&] { newRead = DigestOf(newFile, &header.newSha256); });
    OldIndex index;
    bool oldRead = index.Build(oldFile, report, &header.oldSha256);
    newDigest.join();
    if (!oldRead || !newRead) {
        *error = oldRead ? "cannot read the new file" : "cannot read the old file";
        return false;
    }

    BlockWriter writer(output, statistics);
    if (!writer.Header(header)) {
        *error = "cannot write the delta";
        return false;
    }
    Encoder encoder(oldFile, newFile, header.newSha256, index, writer, [&](uint64_t done) { report(oldSize + done); });
    if (!encoder.Run(error)) return false;
    if (newSize == 0) report(total);
    return true;
}

}  // namespace delta_encoder
