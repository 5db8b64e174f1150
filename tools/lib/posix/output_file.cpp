// The tools' output file and interrupt hold on POSIX systems: open(2), fsync(2), sigaction(2).
#include "tools/lib/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

OutputFile::~OutputFile() { Close(); }

bool OutputFile::CreateNew(const std::filesystem::path& path) {
    Close();
    handle_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return handle_ >= 0;
}

bool OutputFile::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(static_cast<int>(handle_), bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool OutputFile::WriteAt(uint64_t position, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = pwrite(static_cast<int>(handle_), bytes, size, static_cast<off_t>(position));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
        position += static_cast<uint64_t>(written);
    }
    return true;
}

bool OutputFile::Sync() { return handle_ >= 0 && fsync(static_cast<int>(handle_)) == 0; }

void OutputFile::Close() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = -1;
}

namespace {

volatile std::sig_atomic_t gSignal = 0;
struct sigaction gOldInterrupt, gOldTerminate;

void HoldSignal(int signal) { gSignal = signal; }

}  // namespace

InterruptHold::InterruptHold() {
    gSignal = 0;
    struct sigaction action = {};
    action.sa_handler = HoldSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &gOldInterrupt);
    sigaction(SIGTERM, &action, &gOldTerminate);
}

InterruptHold::~InterruptHold() {
    sigaction(SIGINT, &gOldInterrupt, nullptr);
    sigaction(SIGTERM, &gOldTerminate, nullptr);
    // One that came after the last look still ends the run, now that the file is gone or done.
    if (gSignal != 0) EndAsInterrupted();
}

bool InterruptHold::Interrupted() { return gSignal != 0; }

void InterruptHold::EndAsInterrupted() {
    int signal = gSignal != 0 ? gSignal : SIGTERM;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    _exit(128 + signal);
}
