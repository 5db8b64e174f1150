// Fuzz target helpers on Windows, for the 32-bit replay under Wine: std::filesystem walks and
// whole-file reads and writes. Permission bits are not kept: Windows has none to compare.
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace fuzz_support {

TreeState ReadTree(const std::string& root, const std::string& skip) {
    TreeState state;
    std::error_code error;
    for (fs::recursive_directory_iterator it(fs::u8path(root), error), end; it != end; it.increment(error)) {
        std::string key = fs::relative(it->path(), fs::u8path(root)).generic_u8string();
        if (it->is_directory()) {
            state[key] = "folder";
            if (it->path() == fs::u8path(skip)) it.disable_recursion_pending();
        } else {
            std::string content;
            GetFile(it->path().u8string(), &content);
            state[key] = "file " + content;
        }
    }
    return state;
}

size_t CountEntries(const std::string& path) {
    std::error_code error;
    size_t count = 0;
    for (fs::directory_iterator it(fs::u8path(path), error), end; it != end; it.increment(error)) ++count;
    return count;
}

void EmptyFolder(const std::string& path) {
    std::error_code error;
    for (fs::directory_iterator it(fs::u8path(path), error), end; it != end; it.increment(error)) {
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
        fs::remove_all(it->path(), error);
        if (error) Fail("cannot remove " + it->path().u8string());
    }
}

void PutFile(const std::string& path, const void* data, size_t size, unsigned) {
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.good()) Fail("cannot write " + path);
}

bool GetFile(const std::string& path, std::string* content) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in) return false;
    content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

}  // namespace fuzz_support
