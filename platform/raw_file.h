// RawFile: the owner of one operating-system file handle; every file the updater reads or writes goes through it.
#pragma once

#include <cstdint>

class FolderHold;

// Which file an open handle has, whatever its names: the volume and the file's number on it.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
};

class RawFile {
public:
    RawFile() = default;
    ~RawFile() { Close(); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Opens an existing file for reading; other processes may read it too, nobody may write it.
    bool OpenRead(const char* path);
    // Creates the file or truncates an existing one; nobody else may open it meanwhile.
    // A link at the path (symbolic link, junction) is refused, never followed.
    bool OpenWrite(const char* path);
    // Opens an existing file for writing without truncating it; nobody else may open it meanwhile.
    // Used where a rewrite that stops part way must not lose the bytes the file held before.
    // Refuses what OpenWrite refuses of an existing file: one marked read-only, hidden or system,
    // and a link.
    bool OpenRewrite(const char* path);
    // Opens in a held folder: name is one part (code page 932), and a link at it is opened
    // itself, never followed (Wine follows a host's symbolic link all the same, so the caller
    // checks the final path before it acts on the file).
    //
    // Creates the file name, which must not exist yet: anything at the name, a link included,
    // makes it fail. Others may read it meanwhile, but not write, rename or remove it; it can be
    // moved and removed through this handle.
    bool OpenNewIn(const FolderHold& folder, const char* name);
    // Holds the existing plain file name: from now on nobody else can remove or rename it, and it
    // can be given names, moved, removed and have its marks changed through this handle. Others
    // may still open it when they share its removal (as a virus scanner does), to read and write
    // it; with forReading, only to read it, and this handle reads it too (ReadAt): its bytes stay
    // as they are while it is held.
    bool HoldIn(const FolderHold& folder, const char* name, bool forReading = false);
    // Opens the existing file name for reading, sharing reading only, when it is a plain file of
    // one name: a file that is also reachable under a second name (a hard link) is refused, as its
    // bytes would belong to more than one place.
    bool OpenReadSingleNameIn(const FolderHold& folder, const char* name);
    // The name itself, a file or a link but no folder, opened to be removed through the handle.
    bool OpenToRemoveIn(const FolderHold& folder, const char* name);
    // Opens the name to ask the system about it, not for its bytes: every sharing is allowed, so
    // that nobody else is disturbed.
    bool OpenToLookAtIn(const FolderHold& folder, const char* name);
    // Opens the file that other (open) has open once more, for reading, with a position of its
    // own: the same file whatever its name leads to meanwhile.
    bool OpenSameFile(const RawFile& other);
    // Opens the file the running program was started from, found by its full UTF-16 name of
    // any length (never a relative name, never a look-alike of a character the system's code
    // page lacks), for reading, sharing reading only: while it is open nobody may write, rename
    // or delete the file. Defined with the program's own file (own_file.cpp).
    bool OpenOwnProgram();
    void Close();

    // One system call each; the byte count moved, 0 when the call fails.
    uint32_t Read(void* buffer, uint32_t count);
    // Reads from position (any position below 2^64) without moving the file's position.
    uint32_t ReadAt(uint64_t position, void* buffer, uint32_t count);
    uint32_t Write(const void* buffer, uint32_t count);
    // Absolute position from the start of the file. The position travels as a signed 32-bit
    // value with no high part, so positions of 2^31 and above fail.
    bool Seek(uint32_t position);
    // Low 32 bits of the size; kInvalidSize on failure.
    uint32_t Size();
    // The whole size in 64 bits; kInvalidFullSize on failure.
    uint64_t FullSize();
    // Forces what was written to the disk; false when the system reports a failure.
    bool Flush();

    bool IsOpen() const { return handle_ != kClosed; }
    // The system's handle (a descriptor elsewhere), for platform code that asks the system
    // about the open file.
    intptr_t SystemHandle() const { return handle_; }
    // The open file's identity; false when the system gives none.
    bool Identity(FileIdentity* identity) const;
    // Hands the open file over to other (closed before), leaving this object closed.
    void MoveTo(RawFile& other) {
        other.Close();
        other.handle_ = handle_;
        handle_ = kClosed;
    }

    static constexpr uint32_t kInvalidSize = 0xFFFFFFFFu;
    static constexpr uint64_t kInvalidFullSize = ~uint64_t{0};

private:
    // The closed state: INVALID_HANDLE_VALUE on Windows, -1 as a descriptor elsewhere.
    static constexpr intptr_t kClosed = -1;
    intptr_t handle_ = kClosed;
};
