// delta_tool: the delta codec as two commands, for the delta benchmark (delta_bench.py).
//
//   delta_tool encode OLD NEW DELTA   writes the delta (progress on standard error when it is a
//                                     terminal) and prints its size and what it holds
//   delta_tool apply [--proof-first] OLD DELTA OUT
//                                     decodes with the updater's decoder into OUT, written in the
//                                     decoder's pieces of up to 1 MiB and forced to the disk at
//                                     its end, while a second thread proves OLD against the
//                                     delta's header through a second open of it (as the updater
//                                     checks its package digest beside the staging); with
//                                     --proof-first the proof runs before the decoding
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "package/delta_decoder.h"
#include "tools/delta/delta_encoder.h"

namespace {

class FileOutput : public delta_encoder::Output {
public:
    explicit FileOutput(int fd) : fd_(fd) {}
    bool Write(const void* data, size_t size) override { return WriteAll(fd_, data, size); }

    static bool WriteAll(int fd, const void* data, size_t size) {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t written = write(fd, bytes, size);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            bytes += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }

private:
    int fd_;
};

class MemberFile : public DeltaMemberStream {
public:
    explicit MemberFile(int fd) : fd_(fd) {}
    bool ReadMember(void* buffer, uint32_t count) override {
        char* bytes = static_cast<char*>(buffer);
        while (count > 0) {
            ssize_t got = read(fd_, bytes, count);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            bytes += got;
            count -= static_cast<uint32_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

class OldFile : public DeltaOldFile {
public:
    explicit OldFile(int fd) : fd_(fd) {}
    bool ReadOld(uint64_t position, void* buffer, uint32_t count) override {
        char* bytes = static_cast<char*>(buffer);
        while (count > 0) {
            ssize_t got = pread(fd_, bytes, count, static_cast<off_t>(position));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            bytes += got;
            position += static_cast<uint64_t>(got);
            count -= static_cast<uint32_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

class NewFile : public DeltaNewFile {
public:
    explicit NewFile(int fd) : fd_(fd) {}
    uint32_t WriteNew(const void* piece, uint32_t count) override {
        return FileOutput::WriteAll(fd_, piece, count) ? UPDATE_OK : UPDATE_E_CREATE_FILE;
    }

private:
    int fd_;
};

int Encode(const char* oldPath, const char* newPath, const char* deltaPath) {
    std::string error;
    std::unique_ptr<delta_encoder::Input> oldFile = delta_encoder::OpenFileInput(oldPath, &error);
    if (!oldFile) {
        std::fprintf(stderr, "delta_tool: %s: %s\n", oldPath, error.c_str());
        return 1;
    }
    std::unique_ptr<delta_encoder::Input> newFile = delta_encoder::OpenFileInput(newPath, &error);
    if (!newFile) {
        std::fprintf(stderr, "delta_tool: %s: %s\n", newPath, error.c_str());
        return 1;
    }
    int fd = open(deltaPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "delta_tool: %s: cannot be created\n", deltaPath);
        return 1;
    }
    FileOutput output(fd);
    const bool terminal = isatty(STDERR_FILENO) != 0;
    int lastPercent = -1;
    auto progress = [&](uint64_t done, uint64_t total) {
        int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (terminal && percent != lastPercent) {
            std::fprintf(stderr, "\rencoding: %3d%%", percent);
            lastPercent = percent;
        }
    };
    delta_encoder::DeltaStatistics statistics;
    bool ok = delta_encoder::EncodeDelta(*oldFile, *newFile, output, progress, &error, &statistics);
    if (terminal) std::fputc('\n', stderr);
    ok = close(fd) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "delta_tool: %s\n", error.empty() ? "cannot write the delta" : error.c_str());
        return 1;
    }
    std::printf("delta %" PRIu64 " bytes, %" PRIu64 " blocks; copy %" PRIu64 " (%" PRIu64 " bytes), diff %" PRIu64
                " (%" PRIu64 "), add %" PRIu64 " (%" PRIu64 "), run %" PRIu64 " (%" PRIu64 "), repeat %" PRIu64
                " (%" PRIu64 ")\n",
                statistics.deltaSize, statistics.blocks, statistics.copies, statistics.copiedBytes, statistics.diffs,
                statistics.diffedBytes, statistics.adds, statistics.addedBytes, statistics.runs, statistics.runBytes,
                statistics.repeats, statistics.repeatedBytes);
    return 0;
}

int Apply(const char* oldPath, const char* deltaPath, const char* outPath, bool proofFirst) {
    int oldFd = open(oldPath, O_RDONLY | O_CLOEXEC);
    int proofFd = open(oldPath, O_RDONLY | O_CLOEXEC);
    int deltaFd = open(deltaPath, O_RDONLY | O_CLOEXEC);
    struct stat oldInfo, deltaInfo;
    if (oldFd < 0 || proofFd < 0 || deltaFd < 0 || fstat(oldFd, &oldInfo) != 0 || fstat(deltaFd, &deltaInfo) != 0 ||
        deltaInfo.st_size > 0xFFFFFFFF) {
        std::fprintf(stderr, "delta_tool: cannot open %s or %s\n", oldPath, deltaPath);
        return 1;
    }
    int outFd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) {
        std::fprintf(stderr, "delta_tool: %s: cannot be created\n", outPath);
        return 1;
    }
    std::vector<uint8_t> workspace(kDeltaWorkspaceSize);
    std::vector<uint8_t> proofBuffer(kDeltaPieceSize);
    MemberFile member(deltaFd);
    OldFile old(oldFd), proofOld(proofFd);
    NewFile out(outFd);
    const uint32_t memberSize = static_cast<uint32_t>(deltaInfo.st_size);
    DeltaHeader header;
    uint32_t result = ReadDeltaHeader(member, memberSize, &header);
    uint32_t proof = UPDATE_OK;
    auto prove = [&] {
        proof = CheckDeltaOldFile(header, static_cast<uint64_t>(oldInfo.st_size), proofOld, proofBuffer.data());
    };
    if (result == UPDATE_OK && proofFirst) {
        prove();
        result = proof;
        if (result == UPDATE_OK) result = DecodeDelta(header, memberSize, member, old, out, workspace.data());
    } else if (result == UPDATE_OK) {
        std::thread prover(prove);
        result = DecodeDelta(header, memberSize, member, old, out, workspace.data());
        prover.join();
        // An old file other than the delta's explains any failure of the decoding.
        if (proof != UPDATE_OK) result = proof;
    }
    if (result == UPDATE_OK && fsync(outFd) != 0) result = UPDATE_E_CREATE_FILE;
    if (close(outFd) != 0 && result == UPDATE_OK) result = UPDATE_E_CREATE_FILE;
    close(oldFd);
    close(proofFd);
    close(deltaFd);
    if (result != UPDATE_OK) {
        std::fprintf(stderr, "delta_tool: apply failed with 0x%08" PRIX32 "\n", result);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "encode") return Encode(argv[2], argv[3], argv[4]);
    if (argc == 5 && std::string(argv[1]) == "apply") return Apply(argv[2], argv[3], argv[4], false);
    if (argc == 6 && std::string(argv[1]) == "apply" && std::string(argv[2]) == "--proof-first") {
        return Apply(argv[3], argv[4], argv[5], true);
    }
    std::fputs("usage: delta_tool encode OLD NEW DELTA\n       delta_tool apply [--proof-first] OLD DELTA OUT\n", stderr);
    return 64;
}
