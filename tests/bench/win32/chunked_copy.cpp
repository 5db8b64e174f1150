// chunked_copy: the yardstick of the whole-process benchmark on Windows. Copies each SOURCE
// into DEST under its file name in pieces of 1 MiB and forces each file to the disk
// (FlushFileBuffers) at its end, as a careful plain copy does.
//
//   chunked_copy DEST SOURCE...
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kPiece = 1 << 20;

bool CopyOne(const char* source, const std::string& dest, std::vector<char>& buffer) {
    HANDLE in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    HANDLE out = CreateFileA(dest.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = out != INVALID_HANDLE_VALUE;
    for (DWORD got = 0; ok;) {
        ok = ReadFile(in, buffer.data(), kPiece, &got, nullptr) != 0;
        if (!ok || got == 0) break;
        DWORD written = 0;
        ok = WriteFile(out, buffer.data(), got, &written, nullptr) != 0 && written == got;
    }
    ok = ok && FlushFileBuffers(out) != 0;
    if (out != INVALID_HANDLE_VALUE) ok = CloseHandle(out) != 0 && ok;
    CloseHandle(in);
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
        const char* name = argv[i];
        for (const char* p = argv[i]; *p != '\0'; ++p)
            if (*p == '\\' || *p == '/') name = p + 1;
        if (!CopyOne(argv[i], std::string(argv[1]) + "\\" + name, buffer)) {
            std::fprintf(stderr, "chunked_copy: %s: copy failed\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
