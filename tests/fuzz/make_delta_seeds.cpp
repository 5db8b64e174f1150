// make_delta_seeds: writes the starting corpus of the delta decoder's fuzz target, made with the
// delta encoder against the target's made-up old files: changes in place, an insertion, moved
// bytes, a repeated block, runs, an empty old file and an empty new one, each as the encoder
// writes it and again with the harness asked to seal the header itself.
//
//   make_delta_seeds OUTDIR
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/delta_fuzz_input.h"
#include "tools/delta/delta_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Part(const Bytes& bytes, size_t from, size_t to) { return Bytes(bytes.begin() + from, bytes.begin() + to); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Noise(uint32_t seed, size_t size) {
    Bytes bytes(size);
    for (uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

bool Write(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_delta_seeds OUTDIR\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    mkdir(folder.c_str(), 0755);
    const Bytes old = delta_fuzz::OldFile(255);
    Bytes patched = old;
    for (size_t i = 20; i < 200; i += 9) patched[i] = static_cast<uint8_t>(patched[i] + 3);
    const Bytes block = Noise(7, 300);
    Bytes echoed = block;
    echoed[40] ^= 1;
    echoed[220] ^= 1;
    const struct {
        const char* name;
        size_t oldSize;
        Bytes now;
    } kSeeds[] = {
        {"identical", 255, old},
        {"changed-in-place", 255, Cat({Part(old, 0, 100), Noise(1, 20), Part(old, 120, 255)})},
        {"inserted", 255, Cat({Part(old, 0, 128), Noise(2, 40), Part(old, 128, 255)})},
        {"moved-and-patched", 255, Cat({Part(patched, 128, 255), Part(patched, 0, 128)})},
        {"repeated-block", 100, Cat({Part(old, 0, 50), block, echoed, Part(old, 50, 100)})},
        {"runs", 64, Cat({Bytes(700, 0), Part(old, 0, 64), Bytes(300, 0xEE)})},
        {"empty-old", 0, Cat({block, block})},
        {"empty-new", 200, {}},
    };
    int failed = 0;
    for (const auto& seed : kSeeds) {
        const Bytes oldFile = delta_fuzz::OldFile(seed.oldSize);
        auto oldInput = delta_encoder::MemoryInput(oldFile);
        auto newInput = delta_encoder::MemoryInput(seed.now);
        delta_encoder::MemoryOutput delta;
        std::string error;
        if (!delta_encoder::EncodeDelta(*oldInput, *newInput, delta, nullptr, &error)) {
            std::fprintf(stderr, "make_delta_seeds: %s: %s\n", seed.name, error.c_str());
            return 1;
        }
        for (uint8_t control : {uint8_t{0}, uint8_t{delta_fuzz::kSealNewDigest | delta_fuzz::kSealOldSize}}) {
            Bytes input = Cat({{control, static_cast<uint8_t>(seed.oldSize)}, delta.bytes});
            std::string path = folder + "/" + seed.name + (control != 0 ? "-sealed" : "");
            if (!Write(path, input)) {
                std::fprintf(stderr, "make_delta_seeds: cannot write %s\n", path.c_str());
                failed = 1;
            }
        }
    }
    return failed;
}
