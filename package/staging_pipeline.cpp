// The staging pipeline: a ring of pieces handed from the reading thread to the writer thread and
// on to the digest thread, each stage taking them in the order they were handed on.
#include "package/staging_pipeline.h"

#include <cstdlib>

#include "package/package_target.h"
#include "package/update_result.h"

StagingPipeline::StagingPipeline(PackageTarget& target, PackageDigestCheck* digest) : target_(target), digest_(digest) {
    pieces_ = static_cast<uint8_t*>(std::malloc(size_t{kRing} * kPieceSize));
    if (pieces_ == nullptr || !free_.IsReady()) return;
    digesting_ = digest_ != nullptr && toDigest_.IsReady() && digester_.Start(RunDigest, this);
    writing_ = toWrite_.IsReady() && writer_.Start(RunWriter, this);
}

StagingPipeline::~StagingPipeline() {
    if (pieces_ != nullptr) Finish();
    std::free(pieces_);
}

uint8_t* StagingPipeline::Next() {
    free_.Wait();
    return Piece(handed_);
}

uint32_t StagingPipeline::Take(uint32_t count) {
    Hand(Step::kPiece, count);
    return failure_.load();
}

void StagingPipeline::DigestOnly(uint32_t count) { Hand(Step::kDigestOnly, count); }

void StagingPipeline::Begin(uint32_t index) {
    free_.Wait();
    Hand(Step::kBegin, index);
}

void StagingPipeline::End() {
    free_.Wait();
    Hand(Step::kEnd, 0);
}

uint32_t StagingPipeline::Finish() {
    if (!finished_) {
        finished_ = true;
        free_.Wait();
        Hand(Step::kStop, 0);
        writer_.Join();
        digester_.Join();
    }
    return failure_.load();
}

// The slot of the handed_-th item is the reading thread's until it is handed on.
void StagingPipeline::Hand(Step step, uint32_t value) {
    uint32_t count = handed_++;
    items_[count % kRing] = {step, value};
    if (writing_) {
        toWrite_.Post();
        return;
    }
    Write(items_[count % kRing], Piece(count));
    Pass(count);
}

void StagingPipeline::Write(const Item& item, const uint8_t* piece) {
    // After a failure nothing more reaches the target; the pieces still pass, so that every
    // stage sees the end.
    if (failure_.load() != UPDATE_OK) return;
    uint32_t result = UPDATE_OK;
    if (item.step == Step::kBegin) result = target_.BeginMember(item.value);
    if (item.step == Step::kPiece && item.value != 0) result = target_.Write(piece, item.value);
    if (item.step == Step::kEnd) result = target_.EndMember();
    if (result != UPDATE_OK) failure_.store(result);
}

void StagingPipeline::Pass(uint32_t count) {
    if (digesting_) {
        toDigest_.Post();
        return;
    }
    const Item& item = items_[count % kRing];
    if (digest_ != nullptr && (item.step == Step::kPiece || item.step == Step::kDigestOnly)) {
        digest_->Continue(Piece(count), item.value);
    }
    free_.Post();
}

void StagingPipeline::RunWriter(void* self) {
    auto* pipeline = static_cast<StagingPipeline*>(self);
    for (uint32_t count = 0;; ++count) {
        pipeline->toWrite_.Wait();
        const Item item = pipeline->items_[count % kRing];
        pipeline->Write(item, pipeline->Piece(count));
        pipeline->Pass(count);
        if (item.step == Step::kStop) return;
    }
}

void StagingPipeline::RunDigest(void* self) {
    auto* pipeline = static_cast<StagingPipeline*>(self);
    for (uint32_t count = 0;; ++count) {
        pipeline->toDigest_.Wait();
        const Item item = pipeline->items_[count % kRing];
        if (item.step == Step::kPiece || item.step == Step::kDigestOnly) {
            pipeline->digest_->Continue(pipeline->Piece(count), item.value);
        }
        // Once freed, the slot is the reading thread's again.
        pipeline->free_.Post();
        if (item.step == Step::kStop) return;
    }
}
