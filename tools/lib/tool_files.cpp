// Tool file access through the standard library, which takes UTF-8 paths as u8path and hands
// them to the system in its own form (UTF-16 on Windows).
#include "tools/lib/tool_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "package/package_format.h"
#include "tools/lib/output_file.h"

namespace fs = std::filesystem;

namespace tool_files {

namespace {

fs::path PathOf(const std::string& utf8) { return fs::u8path(utf8); }

}  // namespace

// A regular file to read, or a FileError that says why not.
uint64_t SizeOfFile(const std::string& path) {
    std::error_code error;
    fs::file_status status = fs::status(PathOf(path), error);
    if (!fs::exists(status)) throw FileError(path, "no such file");
    if (fs::is_directory(status)) throw FileError(path, "is a folder, not a file");
    if (!fs::is_regular_file(status)) throw FileError(path, "is not a regular file");
    uint64_t size = fs::file_size(PathOf(path), error);
    if (error) throw FileError(path, "cannot read its size");
    return size;
}

namespace {

std::string RandomSuffix() {
    std::random_device device;
    std::uniform_int_distribution<uint32_t> digits;
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(digits(device)));
    return text;
}

}  // namespace

package_writer::Bytes ReadWholeFile(const std::string& path, uint64_t maxSize) {
    uint64_t size = SizeOfFile(path);
    if (size > maxSize) {
        throw FileError(path, "too large: " + std::to_string(size) + " bytes, at most " + std::to_string(maxSize) + " fit");
    }
    // A 32-bit program cannot hold a file of 4 GiB or more, and size_t would wrap.
    if (size > std::numeric_limits<size_t>::max() / 2) throw FileError(path, "too large to read whole into this program's memory");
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

package_writer::Bytes ReadFileStart(const std::string& path, uint64_t maxBytes, uint64_t* size) {
    *size = SizeOfFile(path);
    std::ifstream in(PathOf(path), std::ios::binary);
    if (!in) throw FileError(path, "cannot open it for reading");
    package_writer::Bytes data(static_cast<size_t>(std::min(*size, maxBytes)));
    if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) {
        throw FileError(path, "cannot read it");
    }
    return data;
}

FileChecksum ChecksumOfFile(const std::string& path) {
    SizeOfFile(path);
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

FolderTree FilesBelow(const std::string& folder) {
    FilesInFolder(folder);  // names a missing folder as such
    FolderTree tree;
    std::vector<std::string> folders;
    std::error_code error;
    fs::recursive_directory_iterator it(PathOf(folder), error), end;
    if (error) throw FileError(folder, "cannot list the folder");
    for (; it != end; it.increment(error)) {
        std::error_code statusError;
        std::string relative = fs::relative(it->path(), PathOf(folder), statusError).generic_u8string();
        if (it->is_symlink(statusError) && it->is_directory(statusError)) continue;
        if (it->is_directory(statusError)) folders.push_back(relative);
        else if (it->is_regular_file(statusError)) tree.files.push_back(relative);
    }
    if (error) throw FileError(folder, "cannot list the folder");
    std::sort(tree.files.begin(), tree.files.end());
    std::sort(folders.begin(), folders.end());
    // A folder is empty when no file path starts with it and a separator.
    for (const std::string& path : folders) {
        std::string prefix = path + "/";
        auto after = std::lower_bound(tree.files.begin(), tree.files.end(), prefix);
        if (after == tree.files.end() || after->compare(0, prefix.size(), prefix) != 0) tree.emptyFolders.push_back(path);
    }
    // Only the outermost of nested empty folders is worth naming.
    std::vector<std::string> outermost;
    for (const std::string& path : tree.emptyFolders) {
        if (outermost.empty() || path.compare(0, outermost.back().size() + 1, outermost.back() + "/") != 0) outermost.push_back(path);
    }
    tree.emptyFolders = outermost;
    return tree;
}

std::string FileNameOf(const std::string& path) { return PathOf(path).filename().u8string(); }

std::string JoinPath(const std::string& folder, const std::string& name) {
    return (PathOf(folder) / PathOf(name)).u8string();
}

void ReplaceFile(const std::string& path, const package_writer::Bytes& data) {
    Piece piece;
    piece.bytes = &data;
    ReplaceFileWith(path, {piece});
}

void ReplaceFileWith(const std::string& path, const std::vector<Piece>& pieces, size_t digestFieldAt) {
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
        for (const Piece& piece : pieces) {
            if (piece.scratch) fs::remove(PathOf(piece.file), ignored);
        }
    };
    auto fail = [&](const std::string& file, const std::string& reason) {
        removeTemporary();
        throw FileError(file, reason);
    };
    // The digest takes every byte on its way to the file, from the package's start on.
    DigestState digest;
    uint64_t position = 0;
    auto write = [&](const void* data, size_t length) {
        if (!out.Write(data, length)) fail(path, "cannot write it (disk full?)");
        uint64_t skip = position < kPackageOffset ? std::min<uint64_t>(kPackageOffset - position, length) : 0;
        if (skip < length) digest.Update(static_cast<const char*>(data) + skip, static_cast<uint32_t>(length - skip));
        position += length;
    };
    // In pieces, so that an interrupt is seen within a moment and the partial file removed.
    constexpr size_t kPiece = 1 << 20;
    std::vector<char> buffer;
    for (const Piece& piece : pieces) {
        if (piece.bytes != nullptr) {
            const package_writer::Bytes& data = *piece.bytes;
            for (size_t done = 0; done < data.size() && !InterruptHold::Interrupted();) {
                size_t length = std::min(kPiece, data.size() - done);
                write(data.data() + done, length);
                done += length;
            }
            continue;
        }
        std::ifstream in(PathOf(piece.file), std::ios::binary);
        if (!in) fail(piece.file, "cannot open it for reading");
        buffer.resize(kPiece);
        FileChecksum checksum = {};
        uint64_t copied = 0;
        while (in && !InterruptHold::Interrupted()) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            size_t got = static_cast<size_t>(in.gcount());
            if (got == 0) break;
            UpdateChecksum(&checksum, buffer.data(), static_cast<uint32_t>(got));
            write(buffer.data(), got);
            copied += got;
        }
        if (InterruptHold::Interrupted()) break;
        if (!in.eof()) fail(piece.file, "cannot read it");
        // The package's directory and hash list were written from the size and checksum
        // measured before; a file changed since would not match them.
        if (copied != piece.size || !ChecksumsEqual(checksum, piece.checksum)) fail(piece.file, "changed while it was read");
    }
    if (digestFieldAt != kNoField && !InterruptHold::Interrupted() && position >= kPackageOffset) {
        DigestField field = package_writer::FilledDigestField(digest.Finish(), position - kPackageOffset);
        if (!out.WriteAt(digestFieldAt, &field, sizeof(field))) fail(path, "cannot write it (disk full?)");
    }
    if (!InterruptHold::Interrupted() && !out.Sync()) fail(path, "cannot write it to the disk");
    out.Close();
    if (InterruptHold::Interrupted()) {
        removeTemporary();
        InterruptHold::EndAsInterrupted();
    }
    fs::rename(temporary, target, error);
    if (error) fail(path, "cannot replace it with the new file");
}

bool IsRegularFile(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(PathOf(path), error);
}

bool IsFolder(const std::string& path) {
    std::error_code error;
    return fs::is_directory(PathOf(path), error);
}

bool IsNewerThan(const std::string& a, const std::string& b) {
    std::error_code errorA, errorB;
    fs::file_time_type timeA = fs::last_write_time(PathOf(a), errorA), timeB = fs::last_write_time(PathOf(b), errorB);
    return !errorA && !errorB && timeA > timeB;
}

bool SameContent(const std::string& a, const std::string& b) {
    if (SizeOfFile(a) != SizeOfFile(b)) return false;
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

std::string FolderPath(const std::string& path) {
    std::string folder = path;
    auto separator = [](char c) { return c == '/' || c == static_cast<char>(fs::path::preferred_separator); };
    while (folder.size() > 1 && separator(folder.back()) && folder[folder.size() - 2] != ':') folder.pop_back();
    return folder;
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
