// Test files on Win32: wide file calls, names converted from code page 932 by number (as the
// updater's own are, but by a conversion of their own), file attributes as marks. The tests so
// run alike under any system code page.
#include "tests/support/test_files.h"

#include <windows.h>

#include <algorithm>

namespace test_support {

const char kSeparator = '\\';

namespace {

constexpr UINT kCodePage932 = 932;

std::wstring Wide(const std::string& cp932) {
    if (cp932.empty()) return std::wstring();
    int length = MultiByteToWideChar(kCodePage932, 0, cp932.data(), static_cast<int>(cp932.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(kCodePage932, 0, cp932.data(), static_cast<int>(cp932.size()), &wide[0], length);
    return wide;
}

// A name the system gives back, in code page 932; "?" stands for what code page 932 lacks.
std::string Narrow(const wchar_t* wide) {
    int length = WideCharToMultiByte(kCodePage932, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(kCodePage932, 0, wide, -1, &text[0], length, nullptr, nullptr);
    text.resize(static_cast<size_t>(length) - 1);
    return text;
}

void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A link to a folder is removed as the link; what it points at is not ours.
            bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) {
                RemoveTree(child);
            } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveDirectoryW(child.c_str());
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TempFolder::TempFolder() {
    wchar_t base[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, base);
    if (length == 0 || length >= MAX_PATH) return;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = Narrow(base) + "updater-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(++counter);
        if (CreateDirectoryW(Wide(candidate).c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
}

TempFolder::~TempFolder() {
    if (!path_.empty()) RemoveTree(Wide(path_));
}

std::string TempFolder::Join(const std::string& name) const { return path_ + kSeparator + name; }

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
    HANDLE file =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = bytes.empty() ||
              (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size());
    return CloseHandle(file) && ok;
}

bool ReadFileBytes(const std::string& path, Bytes* bytes) {
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes->clear();
    uint8_t chunk[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, chunk, sizeof(chunk), &got, nullptr) != 0) && got > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    CloseHandle(file);
    return ok;
}

bool FileExists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeFolder(const std::string& path) { return CreateDirectoryW(Wide(path).c_str(), nullptr) != 0; }

bool RemoveFile(const std::string& path) {
    std::wstring wide = Wide(path);
    return DeleteFileW(wide.c_str()) != 0 || RemoveDirectoryW(wide.c_str()) != 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0) != 0;
}

std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = Narrow(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<unsigned> SupportedMarkSets() {
    return {kMarkReadOnly, kMarkHidden, kMarkSystem, kMarkReadOnly | kMarkHidden | kMarkSystem};
}

bool SetFileMarks(const std::string& path, unsigned marks) {
    DWORD attributes = 0;
    if ((marks & kMarkReadOnly) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
    if ((marks & kMarkHidden) != 0) attributes |= FILE_ATTRIBUTE_HIDDEN;
    if ((marks & kMarkSystem) != 0) attributes |= FILE_ATTRIBUTE_SYSTEM;
    return SetFileAttributesW(Wide(path).c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes) != 0;
}

unsigned GetFileMarks(const std::string& path) {
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    unsigned marks = 0;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) marks |= kMarkReadOnly;
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0) marks |= kMarkHidden;
    if ((attributes & FILE_ATTRIBUTE_SYSTEM) != 0) marks |= kMarkSystem;
    return marks;
}

bool MarksRefuseReplacing(unsigned marks) {
    TempFolder folder;
    std::string probe = folder.Join("probe");
    if (!WriteFileBytes(probe, {}) || !SetFileMarks(probe, marks)) return false;
    HANDLE file =
        CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;
    CloseHandle(file);
    return false;
}

bool MakeExecutable(const std::string&) { return true; }

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

bool MakeLink(const std::string& target, const std::string& linkPath, bool targetIsFolder) {
    DWORD flags = targetIsFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    std::wstring link = Wide(linkPath);
    if (!CreateSymbolicLinkW(link.c_str(), Wide(target).c_str(), flags)) return false;
    DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
    // Made, but not as a link the updater can see: take it away again.
    if (targetIsFolder) {
        RemoveDirectoryW(link.c_str());
    } else {
        DeleteFileW(link.c_str());
    }
    return false;
}

bool RemoveLink(const std::string& linkPath, bool targetIsFolder) {
    std::wstring link = Wide(linkPath);
    return targetIsFolder ? RemoveDirectoryW(link.c_str()) : DeleteFileW(link.c_str());
}

bool MakeHardLink(const std::string& existing, const std::string& linkPath) {
    return CreateHardLinkW(Wide(linkPath).c_str(), Wide(existing).c_str(), nullptr) != 0;
}

}  // namespace test_support
