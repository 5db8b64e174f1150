// A new file that the tools write and then put in place: created exclusively, written, forced
// to the disk, and removed again when the run is interrupted before it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates path, which must not exist yet. False when it exists or cannot be created.
    bool CreateNew(const std::filesystem::path& path);
    bool Write(const void* data, size_t size);
    // Writes over bytes already written, at position from the start of the file.
    bool WriteAt(uint64_t position, const void* data, size_t size);
    // Forces what was written onto the disk, so that a rename after it cannot leave an empty or
    // partial file behind when the machine stops.
    bool Sync();
    void Close();

private:
    intptr_t handle_ = -1;  // a descriptor or a HANDLE; -1 is the invalid value of both
};

// While an object lives, an interrupt (SIGINT and SIGTERM; on Windows Ctrl+C, Ctrl+Break and
// closing the console) does not end the process at once: it is held, so that the run can
// remove what it was writing. Interrupted() tells; EndAsInterrupted() then ends the process as
// the interrupt would have.
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

    static bool Interrupted();
    [[noreturn]] static void EndAsInterrupted();
};
