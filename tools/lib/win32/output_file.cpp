// The tools' output file and interrupt hold on Windows: CreateFileW, FlushFileBuffers and a
// console control handler (SIGTERM is never raised there).
#include "tools/lib/output_file.h"

#include <windows.h>

OutputFile::~OutputFile() { Close(); }

bool OutputFile::CreateNew(const std::filesystem::path& path) {
    Close();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = reinterpret_cast<intptr_t>(file);
    return file != INVALID_HANDLE_VALUE;
}

bool OutputFile::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD piece = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, piece, &written, nullptr) || written == 0) return false;
        bytes += written;
        size -= written;
    }
    return true;
}

bool OutputFile::WriteAt(uint64_t position, const void* data, size_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), at, nullptr, FILE_BEGIN)) return false;
    return Write(data, size);
}

bool OutputFile::Sync() { return handle_ != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)); }

void OutputFile::Close() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

namespace {

volatile LONG gInterrupted = 0;

// Runs on a thread of its own; the writing thread looks at the flag between pieces.
BOOL WINAPI HoldControl(DWORD) {
    InterlockedExchange(&gInterrupted, 1);
    return TRUE;
}

}  // namespace

InterruptHold::InterruptHold() {
    InterlockedExchange(&gInterrupted, 0);
    SetConsoleCtrlHandler(HoldControl, TRUE);
}

InterruptHold::~InterruptHold() {
    SetConsoleCtrlHandler(HoldControl, FALSE);
    if (gInterrupted != 0) EndAsInterrupted();
}

bool InterruptHold::Interrupted() { return gInterrupted != 0; }

void InterruptHold::EndAsInterrupted() { ExitProcess(STATUS_CONTROL_C_EXIT); }
