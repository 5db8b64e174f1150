// Files as the tools use them, by UTF-8 path: whole-file reads, checksums of files, the files
// of a folder, and an output that is either complete or not there at all.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "package/checksum.h"
#include "tools/lib/package_writer.h"

namespace tool_files {

// A failure that names its file; what() is the reason alone.
class FileError : public std::runtime_error {
public:
    FileError(std::string file, const std::string& reason) : std::runtime_error(reason), file_(std::move(file)) {}
    const std::string& File() const { return file_; }

private:
    std::string file_;
};

// The whole content of a regular file. Throws FileError when the file is missing, is not a
// regular file, cannot be read, or is larger than maxSize (the file is then not read).
package_writer::Bytes ReadWholeFile(const std::string& path, uint64_t maxSize);

// The first bytes of a regular file, at most maxBytes of them, and the file's whole size.
// Throws FileError like ReadWholeFile.
package_writer::Bytes ReadFileStart(const std::string& path, uint64_t maxBytes, uint64_t* size);

// The size of a regular file. Throws FileError when path is missing or no regular file.
uint64_t SizeOfFile(const std::string& path);

// The checksum of a regular file's content, read in pieces. Throws FileError.
FileChecksum ChecksumOfFile(const std::string& path);

// What lies below a folder, at any depth: the regular files and the folders that hold no
// file at any depth, as paths relative to folder with '/' between their parts (UTF-8),
// sorted. Other entries (links to folders, devices) are left out.
struct FolderTree {
    std::vector<std::string> files;
    std::vector<std::string> emptyFolders;
};
FolderTree FilesBelow(const std::string& folder);

// The names (UTF-8) of the regular files directly in folder, in no particular order; folders
// and other entries are left out. Throws FileError when folder cannot be listed.
std::vector<std::string> FilesInFolder(const std::string& folder);

// The last part of a path: "b.arc" for "a/b.arc"; empty for a path that ends in a separator.
std::string FileNameOf(const std::string& path);

// folder and name joined with the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& name);

// Writes data to a temporary file beside path, forces it to the disk and renames it over
// path, so that path is either left as it was or holds all of data. Throws FileError; the
// temporary file is gone either way, also when the run is interrupted (which then ends the
// process as the interrupt would have).
void ReplaceFile(const std::string& path, const package_writer::Bytes& data);

// One piece of a file to write: bytes in memory, or the whole content of a file, which must
// still have the size and checksum it had when it was measured. A scratch file is the run's
// own (a delta made for this output): it is removed when the run fails or is interrupted, as
// the output's temporary is.
struct Piece {
    const package_writer::Bytes* bytes = nullptr;
    std::string file;
    uint64_t size = 0;
    FileChecksum checksum = {};
    bool scratch = false;
};

// ReplaceFile for content given as pieces, written one after the other; files are copied in
// pieces of 1 MiB, so a member of several GiB needs no memory of its size. With a
// digestFieldAt other than kNoField, the package digest field there is filled, before the file
// is put in place, with the digest of everything written from kPackageOffset on.
void ReplaceFileWith(const std::string& path, const std::vector<Piece>& pieces, size_t digestFieldAt = kNoField);

// Whether path names a regular file, or a folder (following links).
bool IsRegularFile(const std::string& path);
bool IsFolder(const std::string& path);

// True when a was last written after b; false when either cannot be asked.
bool IsNewerThan(const std::string& a, const std::string& b);

// True when both regular files hold the same bytes. Throws FileError when one cannot be read.
bool SameContent(const std::string& a, const std::string& b);

// A folder path without the separators that may end it ("old/" as "old"), so that the system's
// calls take it on every system; a root ("/", "C:\\") stays as it is.
std::string FolderPath(const std::string& path);

// The folder of a path as given ("." for a bare name).
std::string FolderOf(const std::string& path);

// True when both paths name one existing file or folder, however they are spelt (links, case,
// relative parts).
bool SameFile(const std::string& a, const std::string& b);

// True when path's folder is folder or lies below it (path need not exist).
bool IsInsideFolder(const std::string& path, const std::string& folder);

}  // namespace tool_files
