// Tool file access through the standard library, which takes UTF-8 paths as u8path and hands
// them to the system in its own form (UTF-16 on Windows).
#include "tools/tool_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "tools/output_file.h"

namespace fs = std::filesystem;

namespace tool_files {

namespace {

fs::path PathOf(const std::string& utf8) { return fs::u8path(utf8); }

// A regular file to read, or a FileError that says why not.
uint64_t SizeOfRegularFile(const std::string& path) {
    std::error_code error;
    fs::file_status status = fs::status(PathOf(path), error);
    if (!fs::exists(status)) throw FileError(path, "no such file");
    if (fs::is_directory(status)) throw FileError(path, "is a folder, not a file");
    if (!fs::is_regular_file(status)) throw FileError(path, "is not a regular file");
    uint64_t size = fs::file_size(PathOf(path), error);
    if (error) throw FileError(path, "cannot read its size");
    return size;
}

std::string RandomSuffix() {
    std::random_device device;
    std::uniform_int_distribution<uint32_t> digits;
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(digits(device)));
    return text;
}

}  // namespace

package_writer::Bytes ReadWholeFile(const std::string& path, uint64_t maxSize) {
    uint64_t size = SizeOfRegularFile(path);
    if (size > maxSize) {
        throw FileError(path, "too large: " + std::to_string(size) + " bytes, at most " + std::to_string(maxSize) + " fit");
    }
    std::ifstream in(PathOf(path), std::ios::binary);
    if (!in) throw FileError(path, "cannot open it for reading");
    package_writer::Bytes data(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
        throw FileError(path, "cannot read it");
    }
    // A file that grew while it was read would be cut short without this look past the end.
    if (in.peek() != std::ifstream::traits_type::eof()) throw FileError(path, "changed while it was read");
    return data;
}

FileChecksum ChecksumOfFile(const std::string& path) {
    SizeOfRegularFile(path);
    std::ifstream in(PathOf(path), std::ios::binary);
    if (!in) throw FileError(path, "cannot open it for reading");
    FileChecksum checksum = {};
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        UpdateChecksum(&checksum, buffer.data(), static_cast<uint32_t>(in.gcount()));
    }
    if (!in.eof()) throw FileError(path, "cannot read it");
    return checksum;
}

std::vector<std::string> FilesInFolder(const std::string& folder) {
    std::error_code error;
    if (!fs::is_directory(PathOf(folder), error)) {
        throw FileError(folder, fs::exists(PathOf(folder), error) ? "is not a folder" : "no such folder");
    }
    std::vector<std::string> names;
    fs::directory_iterator it(PathOf(folder), error);
    if (error) throw FileError(folder, "cannot list the folder");
    for (; it != fs::directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        if (it->is_regular_file(statusError)) names.push_back(it->path().filename().u8string());
    }
    if (error) throw FileError(folder, "cannot list the folder");
    return names;
}

std::string FileNameOf(const std::string& path) { return PathOf(path).filename().u8string(); }

std::string JoinPath(const std::string& folder, const std::string& name) {
    return (PathOf(folder) / PathOf(name)).u8string();
}

void ReplaceFile(const std::string& path, const package_writer::Bytes& data) {
    fs::path target = PathOf(path);
    std::error_code error;
    if (fs::is_directory(target, error)) throw FileError(path, "is a folder");
    std::string folder = FolderOf(path);
    if (!fs::is_directory(PathOf(folder), error)) throw FileError(path, "folder " + folder + " does not exist");

    // The rename is atomic only within one folder, so the temporary file lives beside the output.
    InterruptHold hold;
    OutputFile out;
    fs::path temporary;
    for (int attempt = 0; attempt < 100 && temporary.empty(); ++attempt) {
        fs::path candidate = target;
        candidate.replace_filename(fs::u8path("." + target.filename().u8string() + "." + RandomSuffix() + ".tmp"));
        if (out.CreateNew(candidate)) temporary = candidate;
        else if (!fs::exists(candidate, error)) throw FileError(path, "cannot create a file in folder " + folder);
    }
    if (temporary.empty()) throw FileError(path, "cannot find a free temporary name beside it");

    auto removeTemporary = [&]() {
        out.Close();
        std::error_code ignored;
        fs::remove(temporary, ignored);
    };
    // In pieces, so that an interrupt is seen within a moment and the partial file removed.
    constexpr size_t kPiece = 1 << 20;
    for (size_t done = 0; done < data.size();) {
        if (InterruptHold::Interrupted()) break;
        size_t piece = std::min(kPiece, data.size() - done);
        if (!out.Write(data.data() + done, piece)) {
            removeTemporary();
            throw FileError(path, "cannot write it (disk full?)");
        }
        done += piece;
    }
    if (!InterruptHold::Interrupted() && !out.Sync()) {
        removeTemporary();
        throw FileError(path, "cannot write it to the disk");
    }
    out.Close();
    if (InterruptHold::Interrupted()) {
        removeTemporary();
        InterruptHold::EndAsInterrupted();
    }
    fs::rename(temporary, target, error);
    if (error) {
        removeTemporary();
        throw FileError(path, "cannot replace it with the new file");
    }
}

bool IsRegularFile(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(PathOf(path), error);
}

bool IsFolder(const std::string& path) {
    std::error_code error;
    return fs::is_directory(PathOf(path), error);
}

bool SameContent(const std::string& a, const std::string& b) {
    if (SizeOfRegularFile(a) != SizeOfRegularFile(b)) return false;
    std::ifstream inA(PathOf(a), std::ios::binary), inB(PathOf(b), std::ios::binary);
    if (!inA) throw FileError(a, "cannot open it for reading");
    if (!inB) throw FileError(b, "cannot open it for reading");
    std::vector<char> bufferA(1 << 16), bufferB(1 << 16);
    while (inA && inB) {
        inA.read(bufferA.data(), static_cast<std::streamsize>(bufferA.size()));
        inB.read(bufferB.data(), static_cast<std::streamsize>(bufferB.size()));
        if (inA.gcount() != inB.gcount() || std::memcmp(bufferA.data(), bufferB.data(), static_cast<size_t>(inA.gcount())) != 0) {
            return false;
        }
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    fs::path parent = PathOf(path).parent_path();
    return parent.empty() ? "." : parent.u8string();
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(PathOf(a), PathOf(b), error) && !error;
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
    std::error_code error;
    // Links and ".." resolved first: the lexical parent of "old/../out" is "old".
    fs::path at = fs::weakly_canonical(fs::absolute(PathOf(FolderOf(path)), error), error);
    if (error) return false;
    for (;;) {
        if (fs::equivalent(at, PathOf(folder), error) && !error) return true;
        fs::path up = at.parent_path();
        if (up == at || up.empty()) return false;
        at = up;
    }
}

}  // namespace tool_files
