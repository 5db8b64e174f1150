// Delta members as the release tooling makes and reads them: the delta of a changed file written
// to a temporary file and kept only when it is worth carrying, a delta member's header read
// through the updater's own code, and the SHA-256 of a file to compare with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "package/checksum.h"
#include "package/delta_format.h"
#include "package/package_reader.h"
#include "tools/delta/delta_encoder.h"

class RawFile;

namespace delta_members {

// A delta is carried instead of the whole file only when it takes at most three quarters of
// it: a delta binds the update to exactly the previous release and costs the player a read of
// the installed file and its SHA-256, which a saving of less than a quarter does not pay for.
uint64_t LargestCarriedDelta(uint64_t fileSize);

// One encoded delta: carried, or why not.
struct Attempt {
    bool carried = false;
    // The delta's size; when it passed the limit, the bytes written until the encoding stopped.
    uint64_t size = 0;
    FileChecksum checksum = {};  // of the delta's bytes, when carried
};

// The files that hold the deltas of one build until the updater file is written: beside it, so
// that they take room where the output needs it anyway, and removed when this goes, whatever
// happens meanwhile.
class Temporaries {
public:
    explicit Temporaries(std::string output) : output_(std::move(output)) {}
    ~Temporaries();
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;

    // A name beside the output that no file has yet (UTF-8), removed with the others.
    std::string Next();
    // Removes the file at path now (one that is not carried).
    void Drop(const std::string& path);
    // Removes them all now, before an interrupted run ends without unwinding.
    void RemoveAll();

private:
    std::string output_;
    std::vector<std::filesystem::path> paths_;
};

// Writes the delta that turns oldPath into newPath into the new file temporary (UTF-8 paths),
// stopping as soon as it grows past limit bytes. Afterwards the new file must still have
// newChecksum, which the hash list gives for it. Throws tool_files::FileError when a file
// cannot be read or written or changed meanwhile. An interrupt (InterruptHold) stops it as well,
// as a delta that is not carried; the caller then ends the run.
Attempt EncodeDeltaFile(const std::string& oldPath, const std::string& newPath, const FileChecksum& newChecksum,
                        const std::string& temporary, uint64_t limit, const delta_encoder::Progress& progress);

// The first 16 hex digits of a SHA-256, enough to tell two files apart in a report.
std::string DigestPrefix(const PackageDigest& digest);

// The SHA-256 of a regular file's content. Throws tool_files::FileError.
PackageDigest DigestOfFile(const std::string& path);

}  // namespace delta_members
