// Staging members as a pipeline over a ring of pieces, so that reading, checking, writing and
// hashing run beside each other: the reading thread reads (or decodes) each piece of a member
// and takes its checksum; a writer thread hands the piece to the target while the next one is
// read; and where the package is laid out in order, as the package writer lays it out, the
// digest thread takes the same pieces as the package's bytes, so that the package is read once.
// The target forces each member to the disk on a thread of its own. Where no thread can be had,
// every stage runs on the reading thread, in turn.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "package/package_digest.h"
#include "package/package_reader.h"
#include "platform/worker_thread.h"

class PackageTarget;

class StagingPipeline final : public MemberPieces {
public:
    // With digest, the pieces are the package's bytes from its start, in order, and digest takes
    // every one of them (the header and the directory too, through DigestOnly).
    StagingPipeline(PackageTarget& target, PackageDigestCheck* digest);
    // Waits for every piece handed on (Finish).
    ~StagingPipeline();
    StagingPipeline(const StagingPipeline&) = delete;
    StagingPipeline& operator=(const StagingPipeline&) = delete;

    // False when no memory could be had for the pieces: nothing can be staged.
    bool IsReady() const { return pieces_ != nullptr; }

    // The next free piece of kPieceSize bytes, waiting while every piece is taken.
    uint8_t* Next() override;
    // Hands the piece Next gave, count bytes of the member begun, to the target (and the digest);
    // the target's first failure so far, UPDATE_OK while there is none.
    uint32_t Take(uint32_t count) override;
    // Hands the piece Next gave to the digest alone: package bytes no member carries.
    void DigestOnly(uint32_t count);
    // The target's BeginMember and EndMember, in turn with the pieces.
    void Begin(uint32_t index);
    void End();
    // Waits until every piece and step handed on is done; the target's first failure, or
    // UPDATE_OK.
    uint32_t Finish();

private:
    enum class Step : uint8_t { kBegin, kPiece, kDigestOnly, kEnd, kStop };
    struct Item {
        Step step;
        uint32_t value;  // the member's index, or the piece's byte count
    };
    static constexpr uint32_t kRing = 4;

    uint8_t* Piece(uint32_t count) const { return pieces_ + static_cast<size_t>(count % kRing) * kPieceSize; }
    void Hand(Step step, uint32_t value);
    void Write(const Item& item, const uint8_t* piece);
    // After the writer: to the digest thread, or digested here and the piece freed.
    void Pass(uint32_t count);
    static void RunWriter(void* self);
    static void RunDigest(void* self);

    PackageTarget& target_;
    PackageDigestCheck* digest_;
    uint8_t* pieces_ = nullptr;  // kRing pieces of kPieceSize bytes
    Item items_[kRing] = {};
    uint32_t handed_ = 0;  // the reading thread's count of items handed on
    Semaphore free_{kRing};
    Semaphore toWrite_{0};
    Semaphore toDigest_{0};
    WorkerThread writer_;
    WorkerThread digester_;
    bool writing_ = false;    // the writer thread runs
    bool digesting_ = false;  // the digest thread runs
    bool finished_ = false;
    std::atomic<uint32_t> failure_{0};
};
