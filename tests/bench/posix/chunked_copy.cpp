// chunked_copy: the yardstick of the whole-process benchmark on Linux. Copies each SOURCE into
// DEST under its file name in pieces of 1 MiB and forces each file to the disk (fsync) at its
// end, as a careful plain copy does.
//
//   chunked_copy DEST SOURCE...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kPiece = 1 << 20;

bool CopyFile(const char* source, const std::string& dest, std::vector<char>& buffer) {
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    for (ssize_t got; ok && (got = read(in, buffer.data(), kPiece)) != 0;) {
        ok = got > 0 && write(out, buffer.data(), static_cast<size_t>(got)) == got;
    }
    ok = ok && fsync(out) == 0;
    if (out >= 0) ok = close(out) == 0 && ok;
    close(in);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: chunked_copy DEST SOURCE...\n", stderr);
        return 64;
    }
    std::vector<char> buffer(kPiece);
    for (int i = 2; i < argc; ++i) {
        const char* slash = std::strrchr(argv[i], '/');
        std::string dest = std::string(argv[1]) + "/" + (slash ? slash + 1 : argv[i]);
        if (!CopyFile(argv[i], dest, buffer)) {
            std::fprintf(stderr, "chunked_copy: %s: copy failed\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
