// Final paths: the comparison that decides whether an opened file lies in the install folder
// under its member's name, and the hold over a real folder.
#include "platform/final_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/raw_file.h"
#include "tests/support/test_files.h"

namespace {

const uint16_t* Units(const std::u16string& text) { return reinterpret_cast<const uint16_t*>(text.data()); }

bool IsAt(const std::u16string& file, const std::u16string& folder, const std::u16string& name) {
    return IsFinalPathOf(Units(file), static_cast<uint32_t>(file.size()), Units(folder), static_cast<uint32_t>(folder.size()),
                         Units(name), static_cast<uint32_t>(name.size()));
}

TEST(FinalPath, ComparisonTable) {
    const std::u16string kFolder = u"\\\\?\\C:\\Games\\Valnea";
    const struct {
        const char* label;
        std::u16string file;
        std::u16string name;
        bool inside;
    } kCases[] = {
        {"the name in the folder", kFolder + u"\\data01000.arc", u"data01000.arc", true},
        {"ASCII letters in another case", u"\\\\?\\c:\\GAMES\\valnea\\Data01000.ARC", u"DATA01000.arc", true},
        {"a sub-folder, either separator", kFolder + u"\\bgm\\op.ogg", u"bgm/op.ogg", true},
        {"a Japanese name", kFolder + u"\\ソフト.dat", u"ソフト.dat", true},
        // Only ASCII is folded: the system's wider case rules are not this comparison's.
        {"a full-width letter in another case", kFolder + u"\\ａ.dat", u"Ａ.dat", false},
        {"a voiced kana for a plain one", kFolder + u"\\ゾフト.dat", u"ソフト.dat", false},
        {"a short name resolved to its long one", kFolder + u"\\data01000.arc", u"DATA~ZGQ.ARC", false},
        {"a sub-folder that led elsewhere", kFolder + u"\\other\\op.ogg", u"bgm\\op.ogg", false},
        {"a link that led out of the folder", u"\\\\?\\D:\\planted\\op.ogg", u"op.ogg", false},
        {"a sibling folder one character longer", u"\\\\?\\C:\\Games\\Valnea2\\a.dat", u"a.dat", false},
        {"a sibling folder, one character changed", u"\\\\?\\C:\\Games\\Valneb\\a.dat", u"a.dat", false},
        {"the separator replaced", kFolder + u"_a.dat", u"_a.dat", false},
        {"one character more at the end", kFolder + u"\\a.dat2", u"a.dat", false},
        {"one character less at the end", kFolder + u"\\a.da", u"a.dat", false},
        {"the folder itself", kFolder, u"", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(IsAt(c.file, kFolder, c.name), c.inside) << c.label;

    // A drive's root ends in its separator already.
    EXPECT_TRUE(IsAt(u"\\\\?\\C:\\a.dat", u"\\\\?\\C:\\", u"a.dat"));
    EXPECT_FALSE(IsAt(u"\\\\?\\C:\\\\a.dat", u"\\\\?\\C:\\", u"a.dat"));
}

// Creates path, opens it, asks the hold whether the open file is at name, and removes it again:
// true when the hold said so.
bool NewFileIsAt(const InstallFolderHold& hold, const std::string& path, const char* name, bool* removed) {
    RawFile file;
    EXPECT_TRUE(test_support::WriteFileBytes(path, {}) && file.OpenRead(path.c_str())) << path;
    bool at = hold.HoldsAt(file, name);
    file.Close();
    *removed = test_support::RemoveFile(path) && !test_support::FileExists(path);
    return at;
}

TEST(FinalPath, HeldFolderKnowsWhereOpenedFilesAre) {
    test_support::TempFolder scratch;
    const char sep = test_support::kSeparator;
    const std::string folder = scratch.Join("game");
    const std::string outside = scratch.Join("outside");
    ASSERT_TRUE(test_support::MakeFolder(folder));
    ASSERT_TRUE(test_support::MakeFolder(outside));
    ASSERT_TRUE(test_support::MakeFolder(folder + sep + "sub"));

    InstallFolderHold hold;
    ASSERT_TRUE(hold.Hold(folder.c_str()));
    const struct {
        const char* label;
        std::string path;
        const char* name;
        bool inside;
    } kCases[] = {
        {"a new file in the folder", folder + sep + "a.dat", "a.dat", true},
        {"a new file in a sub-folder", folder + sep + "sub" + sep + "b.dat", "sub\\b.dat", true},
        {"a new file under another name", folder + sep + "d.dat", "e.dat", false},
        {"a new file beside the folder", outside + sep + "a.dat", "a.dat", false},
    };
    for (const auto& c : kCases) {
        bool removed = false;
        EXPECT_EQ(NewFileIsAt(hold, c.path, c.name, &removed), c.inside) << c.label;
        EXPECT_TRUE(removed) << c.label;
    }

    InstallFolderHold missing;
    EXPECT_FALSE(missing.Hold(scratch.Join("nothing").c_str()));
    RawFile any;
    EXPECT_FALSE(missing.HoldsAt(any, "a.dat"));

    if (!test_support::MakeLink(outside, folder + sep + "linked", true)) GTEST_SKIP() << "no links to folders here";
    bool removed = false;
    EXPECT_FALSE(NewFileIsAt(hold, folder + sep + "linked" + sep + "c.dat", "linked\\c.dat", &removed))
        << "a new file through a linked sub-folder";
    EXPECT_TRUE(removed);
    // The install folder itself may be a link: held through it, its files are inside.
    const std::string link = scratch.Join("game_link");
    ASSERT_TRUE(test_support::MakeLink(folder, link, true));
    InstallFolderHold throughLink;
    ASSERT_TRUE(throughLink.Hold(link.c_str()));
    EXPECT_TRUE(NewFileIsAt(throughLink, link + sep + "f.dat", "f.dat", &removed));
    EXPECT_TRUE(removed);
}

}  // namespace
