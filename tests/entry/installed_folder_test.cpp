// GetInstalledFolder on the real registry (natively the file stand-in): which values count as
// an install folder, that the folder always ends within its 260 bytes, and that only an
// absolute folder is taken.
#include "entry/installed_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "entry/texts.h"
#include "platform/registry.h"
#include "tests/entry/test_platform.h"

namespace {

constexpr char kTestPublisher[] = "QuillmereEntryTest";
const std::string kOwnedKey = std::string("Software\\") + kTestPublisher;
// The game's key in UTF-8; the lookup gets the title in code page 932 (kGameTitle), so finding
// the value also proves the two spellings name the same key.
const std::string kGameKey = kOwnedKey + "\\ヴァルネア・テイル";
constexpr char kValueName[] = "InstalledFolder";

const std::string kNul(1, '\0');
// A network share is an absolute folder on Windows and, read with slashes, on POSIX too.
const std::string kShare = "\\\\server\\share\\";
const std::string kFolder = kShare + "Valnea Tale";

// An absolute folder of length bytes, terminator not counted.
std::string FolderOfLength(size_t length) { return kShare + std::string(length - kShare.size(), 'a'); }

struct FolderCase {
    const char* label;
    uint32_t type;
    std::string data;
    bool found;
    std::string folder;  // when found
};

const FolderCase kFolderCases[] = {
    {"string with terminator", kRegSz, kFolder + kNul, true, kFolder},
    {"string without terminator", kRegSz, kFolder, true, kFolder},
    {"260 bytes with terminator", kRegSz, FolderOfLength(259) + kNul, true, FolderOfLength(259)},
    {"261 bytes with terminator", kRegSz, FolderOfLength(260) + kNul, false, ""},
    {"259 bytes without terminator", kRegSz, FolderOfLength(259), true, FolderOfLength(259)},
    // Terminating it would need a 261st byte: refused like any longer value.
    {"260 bytes without terminator", kRegSz, FolderOfLength(260), false, ""},
    {"expandable string", kRegExpandSz, kFolder + kNul, false, ""},
    {"multi string", kRegMultiSz, kFolder + kNul + kNul, false, ""},
    {"binary", kRegBinary, kFolder + kNul, false, ""},
    {"dword", kRegDword, std::string("\x01\x00\x00\x00", 4), false, ""},
};

// A buffer full of a visible byte, so a folder left without its terminator shows.
struct FolderBuffer {
    FolderBuffer() { std::memset(bytes, 'X', sizeof(bytes)); }
    // The folder, or "<unterminated>" when no NUL lies within the 260 bytes.
    std::string Text() const {
        size_t length = strnlen(bytes, kInstallFolderSize);
        return length < kInstallFolderSize ? std::string(bytes, length) : "<unterminated>";
    }
    char bytes[kInstallFolderSize];
};

TEST(GetInstalledFolderTest, AcceptsOnlyStringValuesThatFit) {
    for (const FolderCase& c : kFolderCases) {
        SCOPED_TRACE(c.label);
        entry_test::TestRegistry registry(kOwnedKey);
        ASSERT_TRUE(registry.SetValue(kGameKey, kValueName, c.type, c.data));
        FolderBuffer buffer;
        EXPECT_EQ(c.found, GetInstalledFolder(buffer.bytes, kTestPublisher, kGameTitle));
        if (c.found) {
            EXPECT_EQ(c.folder, buffer.Text());
        }
    }
}

#ifdef _WIN32
constexpr bool kWindowsPaths = true;
#else
constexpr bool kWindowsPaths = false;
#endif

struct AbsoluteCase {
    const char* label;
    std::string folder;
    bool onWindows;  // taken by setup.exe
    bool onPosix;    // taken by the POSIX stand-ins, where a backslash reads as a slash
};

const AbsoluteCase kAbsoluteCases[] = {
    {"drive path", "C:\\Games\\Valnea Tale", true, false},
    {"drive path with slashes, lower-case letter", "d:/Games/Valnea Tale", true, false},
    {"drive root", "C:\\", true, false},
    {"network share", "\\\\server\\share\\Valnea Tale", true, true},
    {"network share with slashes", "//server/share", true, true},
    // ソ is 0x83 0x5C: its second byte is no separator, so the server is ソ and the share x.
    {"network share, server name ending in 0x5C", "\\\\\x83\x5C\\x", true, true},
    {"empty", "", false, false},
    {"relative", "Game", false, false},
    {"drive-relative", "C:Game", false, false},
    {"drive without path", "C:", false, false},
    {"not a drive letter", "1:\\Game", false, false},
    {"root-relative", "\\Game", false, true},
    {"root-relative with a slash", "/Game", false, true},
    {"server without share", "\\\\server", false, true},
    {"server with an empty share", "\\\\server\\", false, true},
    {"share without server", "\\\\\\share", false, true},
    {"device namespace", "\\\\.\\C:\\Games", false, true},
    {"literal namespace", "\\\\?\\C:\\Games", false, true},
};

// A folder that depends on the current folder or drive is refused like a missing value; an
// absolute one is used exactly as stored.
TEST(GetInstalledFolderTest, AcceptsOnlyAbsoluteFolders) {
    for (const AbsoluteCase& c : kAbsoluteCases) {
        SCOPED_TRACE(c.label);
        entry_test::TestRegistry registry(kOwnedKey);
        ASSERT_TRUE(registry.SetValue(kGameKey, kValueName, kRegSz, c.folder + kNul));
        FolderBuffer buffer;
        bool accepted = kWindowsPaths ? c.onWindows : c.onPosix;
        EXPECT_EQ(accepted, GetInstalledFolder(buffer.bytes, kTestPublisher, kGameTitle));
        if (accepted) {
            EXPECT_EQ(c.folder, buffer.Text());
        }
    }
}

TEST(GetInstalledFolderTest, MissingKeyOrValueIsNotInstalled) {
    entry_test::TestRegistry registry(kOwnedKey);
    FolderBuffer buffer;
    EXPECT_FALSE(GetInstalledFolder(buffer.bytes, kTestPublisher, kGameTitle));
    ASSERT_TRUE(registry.SetValue(kGameKey, "InstalledFolderOld", kRegSz, kFolder + kNul));
    EXPECT_FALSE(GetInstalledFolder(buffer.bytes, kTestPublisher, kGameTitle));
    // The value one key too high is not the game's.
    ASSERT_TRUE(registry.SetValue(kOwnedKey, kValueName, kRegSz, kFolder + kNul));
    EXPECT_FALSE(GetInstalledFolder(buffer.bytes, kTestPublisher, kGameTitle));
}

TEST(GetInstalledFolderTest, RefusesMissingOrOverlongKeyComponents) {
    entry_test::TestRegistry registry(kOwnedKey);
    ASSERT_TRUE(registry.SetValue(kGameKey, kValueName, kRegSz, kFolder + kNul));
    FolderBuffer buffer;
    EXPECT_FALSE(GetInstalledFolder(buffer.bytes, nullptr, kGameTitle));
    EXPECT_FALSE(GetInstalledFolder(buffer.bytes, kTestPublisher, nullptr));
    // Longer than the 4096-byte key buffer: no key, and nothing written past the buffer.
    std::string longTitle(5000, 'x');
    EXPECT_FALSE(GetInstalledFolder(buffer.bytes, kTestPublisher, longTitle.c_str()));
    EXPECT_TRUE(GetInstalledFolder(buffer.bytes, kTestPublisher, kGameTitle));
    EXPECT_EQ(kFolder, buffer.Text());
}

}  // namespace
