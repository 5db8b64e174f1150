// Differential fuzz target: the same updater file goes to mkupdate inspect and to the updater
// (ApplyUpdatePackageFrom into sandbox install folders that take every file and hold an
// uninstall list: one holds nothing else, the other, the previous release of the deltas, holds
// at each delta member's name the made-up old file of the size its header names, from which the
// seeds' deltas were made). The inspector's outcome line must name the updater's result: a plain
// code in both folders, or, once a package with a delta is staged, what the line says of the
// installed files (0x80000004 where a file a delta patches is missing; its code where they are
// all there; 0x80000004 where the first delta's file is not the one it was made from). A run
// that fails before its moves leaves its folder as it was. The digest line must give the
// verdict the harness reaches on its own (with the portable SHA-256 path, whatever path the
// updater takes): a package the digest does not match is refused with UPDATE_E_PACKAGE_READ,
// and one it matches gives the result the same file gives unchecked. Inputs whose files no
// folder can take as named (a member that is also another member's folder, or one named
// uninst.lst, whose content would decide the result) are not compared.
//
// The input is a control byte, a 16-bit number n (little-endian) and the package. The program
// image before the package holds an empty digest field. The control byte says:
//   bit 0      seal the file: fill the field for the package as given (SealPackageDigest);
//   bits 1-2   then change it: 0 not at all, 1 one byte XORed with the value, 2 the package cut
//              to n % (size + 1) bytes, 3 n % 513 bytes of the value appended behind it;
//   bit 3      the XOR changes the field's byte n % 64 instead of the package's byte n % size;
//   bits 4-7   the value less one (1 to 16).
#include <filesystem>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "install/uninstall_list.h"
#include "entry/apply_update_package.h"
#include "package/member_name.h"
#include "package/package_digest.h"
#include "package/package_format.h"
#include "install/sound_folder.h"
#include "package/package_reader.h"
#include "platform/cp932.h"
#include "platform/raw_file.h"
#include "package/delta_format.h"
#include "package/digest.h"
#include "tests/fuzz/delta_fuzz_input.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_files.h"
#include "tools/lib/delta_members.h"
#include "tools/mkupdate/commands.h"
#include "tools/lib/text.h"
#include "tools/lib/package_writer.h"

using fuzz_support::Fail;

namespace {

// The parts of a stored name, split at backslashes and slashes (both separate folders on
// Windows) that are not the second byte of a double-byte character.
std::vector<std::string> NameParts(const char* name) {
    std::vector<std::string> parts(1);
    for (const char* at = name; *at != '\0'; ++at) {
        if (IsDoubleByteCharacter(at)) {
            parts.back() += std::string(at, 2);
            ++at;
        } else if (*at == '\\' || *at == '/') {
            parts.emplace_back();
        } else {
            parts.back() += *at;
        }
    }
    return parts;
}

// Makes the folders the members' names need. False when no folder can take every member.
bool PrepareFolders(const std::string& updater, const std::string& install) {
    RawFile file;
    if (!file.OpenRead(updater.c_str())) Fail("cannot open " + updater);
    PackageDirectory directory;
    bool headerRead = false;
    if (ReadPackageDirectory(file, &directory, &headerRead) != UPDATE_OK) return true;
    NameProblem problem;
    bool refused = FindRefusedName(directory, &problem) != directory.entryCount;
    std::set<std::string> folders, files;
    bool takesAll = true;
    for (uint32_t i = 0; i < directory.entryCount && !refused && takesAll; ++i) {
        std::vector<std::string> parts = NameParts(directory.entries[i].name);
        std::string path;
        for (size_t p = 0; p < parts.size() && takesAll; ++p) {
            path += (p == 0 ? "" : "/") + parts[p];
            (p + 1 < parts.size() ? folders : files).insert(path);
        }
        if (path == kUninstallListName) takesAll = false;
    }
    ReleasePackageDirectory(&directory);
    if (refused) return true;
    for (const std::string& folder : folders) {
        if (files.count(folder) != 0) takesAll = false;
        // The folder's host name, converted as the updater converts the members' names.
        if (takesAll) test_support::MakeFolder(install + "/" + folder);
    }
    return takesAll;
}

// The largest old file the previous release gets for a delta; a header that names a larger one
// finds its file missing.
constexpr uint64_t kLargestOldFile = 1u << 16;

// What the previous release holds for the deltas.
struct Previous {
    bool deltas = false;         // the package has a delta member
    bool allThere = true;        // every delta member's name holds a file
    uint32_t firstDelta = 0;     // the first delta member
    bool firstIsItsOwn = false;  // its file is the one its header names (size and SHA-256)
    // A name the rule takes that the system's code page 932 table cannot spell: a double-byte
    // code iconv's table leaves unassigned. The native updater cannot create that file, where
    // Windows gives it a replacement character.
    bool unspellable = false;
};

bool SameAsMadeFrom(const std::string& path, const DeltaHeader& header) {
    test_support::Bytes bytes;
    if (!test_support::ReadFileBytes(path, &bytes) || bytes.size() != header.oldSize) return false;
    DigestState state(DigestPath::kScalar);
    state.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return DigestsEqual(state.Finish(), header.oldSha256);
}

// Lays out the files the deltas were made from in folder, which PrepareFolders made ready: at
// each delta member's name whose header reads, delta_fuzz::OldFile of the size it names. Only
// for names the updater takes, so that no file lands outside the folder.
Previous LayOutPrevious(const std::string& updater, const std::string& folder) {
    Previous previous;
    RawFile file;
    if (!file.OpenRead(updater.c_str())) Fail("cannot open " + updater);
    PackageDirectory directory;
    bool headerRead = false;
    if (ReadPackageDirectory(file, &directory, &headerRead) != UPDATE_OK) return previous;
    NameProblem problem;
    bool refused = FindRefusedName(directory, &problem) != directory.entryCount;
    for (uint32_t i = 0; i < directory.entryCount && !refused; ++i) {
        uint16_t wide[kMemberNameSize + 1];
        uint32_t length = 0;
        if (!Cp932ToUtf16(directory.entries[i].name, wide, kMemberNameSize + 1, &length)) previous.unspellable = true;
    }
    for (uint32_t i = 0; i < directory.entryCount && !refused; ++i) {
        if (!IsDeltaEntry(directory.entries[i])) continue;
        if (!previous.deltas) previous.firstDelta = i;
        previous.deltas = true;
        DeltaHeader header;
        if (ReadMemberDeltaHeader(file, directory, i, &header) != UPDATE_OK || header.oldSize > kLargestOldFile) {
            previous.allThere = false;
            continue;
        }
        std::vector<uint8_t> old = delta_fuzz::OldFile(static_cast<size_t>(header.oldSize));
        if (!test_support::WriteFileBytes(folder + "/" + directory.entries[i].name, old)) previous.allThere = false;
    }
    DeltaHeader first;
    previous.firstIsItsOwn = previous.deltas && !refused &&
                             ReadMemberDeltaHeader(file, directory, previous.firstDelta, &first) == UPDATE_OK &&
                             SameAsMadeFrom(folder + "/" + directory.entries[previous.firstDelta].name, first);
    ReleasePackageDirectory(&directory);
    return previous;
}

// The folder made afresh for a run: the uninstall list and the folders the members need, and
// for the previous release the deltas' old files. False when no folder can take every member.
bool ReadyFolder(const std::string& updater, const std::string& folder, bool previousRelease, Previous* previous) {
    std::filesystem::create_directory(folder);
    fuzz_support::EmptyFolder(folder);
    fuzz_support::PutFile(folder + "/uninst.lst", "game.exe\n", 10);
    if (!PrepareFolders(updater, folder)) return false;
    if (previousRelease) *previous = LayOutPrevious(updater, folder);
    return true;
}

// A run that fails before its moves leaves its folder exactly as it was.
void CheckAllOrNothing(const std::string& folder, const fuzz_support::TreeState& before, uint32_t result, const char* which) {
    if (result == UPDATE_OK || result == UPDATE_E_UNINSTALL_LIST) return;
    std::string difference = fuzz_support::FirstDifference(before, fuzz_support::ReadTree(folder, ""));
    if (!difference.empty()) Fail(std::string("a run that returns ") + mkupdate::CodeAndName(result) + " changed " + which + ": " + difference);
}

// Where the stub holds its digest field: any place in the program image will do.
constexpr size_t kFieldAt = 0x400;
constexpr size_t kInputHead = 3;

enum ChangeKind : uint8_t { kNoChange = 0, kXorByte = 1, kCut = 2, kAppend = 3 };

DigestField EmptyField() {
    DigestField field = {};
    DigestFieldMagic(field.magic);
    return field;
}

// The updater file the input describes: the stub with its empty field, the package, the seal
// and the change.
package_writer::Bytes UpdaterFile(const uint8_t* data, size_t size) {
    uint8_t control = data[0];
    uint32_t n = data[1] | static_cast<uint32_t>(data[2]) << 8;
    const uint8_t* package = data + kInputHead;
    size_t packageSize = size - kInputHead;
    package_writer::Bytes file(kPackageOffset, 0);
    DigestField empty = EmptyField();
    std::memcpy(&file[kFieldAt], &empty, sizeof(empty));
    file.insert(file.end(), package, package + packageSize);
    if ((control & 0x01) != 0 && !package_writer::SealPackageDigest(&file)) Fail("the stub's digest field is not found");

    uint8_t value = static_cast<uint8_t>((control >> 4) + 1);
    switch ((control >> 1) & 0x03) {
        case kXorByte:
            if ((control & 0x08) != 0) {
                file[kFieldAt + n % sizeof(DigestField)] ^= value;
            } else if (packageSize > 0) {
                file[kPackageOffset + n % packageSize] ^= value;
            }
            break;
        case kCut:
            file.resize(kPackageOffset + n % (packageSize + 1));
            break;
        case kAppend:
            file.insert(file.end(), n % 513, value);
            break;
        default:
            break;
    }
    return file;
}

enum class Verdict { kNoField, kEmpty, kUnknownKind, kAgrees, kDiffers };

// The verdict on the file's digest field, reached from its bytes alone: the field at its
// place (nothing else in the stub can hold the magic), and the portable SHA-256 over the bytes
// it covers.
Verdict DigestVerdict(const package_writer::Bytes& file) {
    DigestField field;
    std::memcpy(&field, &file[kFieldAt], sizeof(field));
    if (std::memcmp(field.magic, EmptyField().magic, kDigestMagicSize) != 0) return Verdict::kNoField;
    if (field.kind == kDigestFieldEmpty) return Verdict::kEmpty;
    if (field.kind != kDigestFieldSha256) return Verdict::kUnknownKind;
    if (field.packageSize > file.size() - kPackageOffset) return Verdict::kDiffers;
    DigestState state(DigestPath::kScalar);
    const uint8_t* at = file.data() + kPackageOffset;
    for (uint64_t left = field.packageSize; left > 0;) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, 1u << 20));
        state.Update(at, piece);
        at += piece;
        left -= piece;
    }
    return DigestsEqual(state.Finish(), field.digest) ? Verdict::kAgrees : Verdict::kDiffers;
}

// The inspector's digest line names the verdict: these are the words that tell them apart.
bool LineNames(const std::string& line, Verdict verdict) {
    auto endsWith = [&](const std::string& tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    switch (verdict) {
        case Verdict::kNoField:
            return line.find("no digest field") != std::string::npos && endsWith("unchecked");
        case Verdict::kEmpty:
            return line.find("field is empty") != std::string::npos && endsWith("unchecked");
        case Verdict::kUnknownKind:
            return endsWith("unknown kind");
        case Verdict::kAgrees:
            return endsWith("agrees");
        case Verdict::kDiffers:
            return endsWith("DIFFERS");
    }
    return false;
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kNoField: return "no field";
        case Verdict::kEmpty: return "empty field";
        case Verdict::kUnknownKind: return "unknown kind";
        case Verdict::kAgrees: return "agrees";
        case Verdict::kDiffers: return "differs";
    }
    return "?";
}

}  // namespace

extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::TempFolder root;
    static const std::string updater = root.Join("setup.exe");
    static const std::string install = root.Join("i");
    static const std::string earlier = root.Join("p");
    if (size < kInputHead) return 0;
    package_writer::Bytes file = UpdaterFile(data, size);
    fuzz_support::PutFile(updater, file.data(), file.size());
    Previous previous;
    if (!ReadyFolder(updater, install, false, &previous) || !ReadyFolder(updater, earlier, true, &previous)) return 0;

    // A sealed file whose field and sealed bytes are as sealed must agree, and one whose
    // package bytes changed under an untouched field must not: the harness's own digest is
    // checked against what it knows before it judges the others.
    Verdict verdict = DigestVerdict(file);
    bool sealed = (data[0] & 0x01) != 0;
    bool fieldTouched = ((data[0] >> 1) & 0x03) == kXorByte && (data[0] & 0x08) != 0;
    if (sealed && !fieldTouched) {
        size_t packageSize = size - kInputHead;
        bool intact = file.size() >= kPackageOffset + packageSize &&
                      std::memcmp(file.data() + kPackageOffset, data + kInputHead, packageSize) == 0;
        if (verdict != (intact ? Verdict::kAgrees : Verdict::kDiffers)) {
            Fail(std::string("a sealed file whose package is ") + (intact ? "intact" : "changed") + " gets the verdict " +
                 VerdictName(verdict));
        }
    }

    CommandOutput output;
    mkupdate::Inspect({updater}, &output);
    fuzz_support::TreeState before = fuzz_support::ReadTree(install, "");
    uint32_t result = ApplyUpdatePackageFrom(updater.c_str(), install.c_str());
    CheckAllOrNothing(install, before, result, "the folder without installed files");
    fuzz_support::TreeState earlierBefore = fuzz_support::ReadTree(earlier, "");
    uint32_t earlierResult = ApplyUpdatePackageFrom(updater.c_str(), earlier.c_str());
    CheckAllOrNothing(earlier, earlierBefore, earlierResult, "the previous release");

    size_t last = output.out.rfind("outcome: ");
    const std::string outcome = last == std::string::npos ? std::string("nothing") : output.out.substr(last);
    const std::string depends = "outcome: depends on the installed files: 0x";
    auto says = [&](uint32_t code, uint32_t earlierCode) {
        return "the updater returns " + mkupdate::CodeAndName(code) + " without the installed files and " +
               mkupdate::CodeAndName(earlierCode) + " on the previous release, the inspector says " + outcome;
    };
    if (previous.unspellable) {
        // Only the native updater fails there (all or nothing, checked above).
    } else if (outcome.compare(0, depends.size(), depends) == 0) {
        const uint32_t code = static_cast<uint32_t>(std::strtoul(outcome.c_str() + depends.size(), nullptr, 16));
        const bool stopsAtDelta = outcome.find(" is not exactly the file its delta was made from") != std::string::npos;
        uint32_t expectedEarlier = !previous.allThere ? UPDATE_E_CREATE_FILE
                                   : !stopsAtDelta    ? code
                                   : previous.firstIsItsOwn ? earlierResult
                                                            : UPDATE_E_CREATE_FILE;
        if (!previous.deltas || result != UPDATE_E_CREATE_FILE || earlierResult != expectedEarlier) Fail(says(result, earlierResult));
    } else if (outcome != "outcome: " + mkupdate::CodeAndName(result) + "\n" || earlierResult != result) {
        Fail(says(result, earlierResult));
    }

    size_t lineAt = output.out.find("\ndigest: ");
    size_t lineEnd = lineAt == std::string::npos ? lineAt : output.out.find('\n', lineAt + 1);
    std::string line = lineAt == std::string::npos ? "" : output.out.substr(lineAt + 1, lineEnd - lineAt - 1);
    // A file with neither a package nor a digest field is said to be no updater, with nothing
    // read from it shown, its digest line included.
    const bool noUpdater = output.out.find("\nnot an updater file: ") != std::string::npos;
    if (!LineNames(line, verdict) && !(noUpdater && verdict == Verdict::kNoField)) {
        Fail(std::string("the digest ") + VerdictName(verdict) + ", the inspector says " +
             (line.empty() ? std::string("nothing") : line));
    }

    if (verdict == Verdict::kDiffers || verdict == Verdict::kUnknownKind) {
        // Nothing of a package the field does not vouch for is applied (and the folder is as it
        // was: CheckAllOrNothing).
        if (result != UPDATE_E_PACKAGE_READ) {
            Fail(std::string("the digest ") + VerdictName(verdict) + ", yet the updater returns " + mkupdate::CodeAndName(result));
        }
    } else if (verdict == Verdict::kAgrees) {
        // A digest that agrees changes nothing of the outcome: the same file with its field
        // emptied gives the same code.
        DigestField empty = EmptyField();
        std::memcpy(&file[kFieldAt], &empty, sizeof(empty));
        fuzz_support::PutFile(updater, file.data(), file.size());
        ReadyFolder(updater, install, false, &previous);
        uint32_t unchecked = ApplyUpdatePackageFrom(updater.c_str(), install.c_str());
        if (unchecked != result) {
            Fail("the digest agrees and the updater returns " + mkupdate::CodeAndName(result) +
                 ", the same file unchecked gives " + mkupdate::CodeAndName(unchecked));
        }
    }
    return 0;
}
