// make_fuzz_seeds: writes the starting corpora of the fuzz targets, made with the package
// writer: sound packages, the same cut at every record boundary, hash lists of every shape and
// the directory values the updater must refuse, and delta members (made with the delta encoder
// against the fuzz install folder's read-only file, and by hand where they must be hostile); the
// same packages sealed and unsealed, sealed files changed afterwards, and deltas made from the
// made-up old files of the inspector-against-updater target's previous release; and uninstall
// lists with names to add.
//
//   make_fuzz_seeds OUTDIR                 OUTDIR/apply_package/, OUTDIR/inspect_vs_updater/
//                                          and OUTDIR/uninstall_list/
//   make_fuzz_seeds --updater STUB OUT     the sound package behind STUB, as an updater file
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "package/delta_format.h"
#include "package/digest.h"
#include "package/package_format.h"
#include "tests/fuzz/delta_fuzz_input.h"
#include "tools/delta/delta_encoder.h"
#include "tools/lib/package_writer.h"

using package_writer::Bytes;
using package_writer::HashedFile;
using package_writer::Member;

namespace {

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

HashedFile Hashed(const std::string& name, const Bytes& data) {
    return {name, package_writer::ChecksumOf(data)};
}

// The package alone: what follows offset 0x60000, which is what the fuzz target takes.
Bytes PackageOf(const std::vector<Member>& members) {
    Bytes file = package_writer::LayOutUpdater({}, members);
    return Bytes(file.begin() + kPackageOffset, file.end());
}

void Put32(Bytes& bytes, size_t at, uint32_t value) {
    if (at + 4 > bytes.size()) return;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

size_t EntryField(size_t index, size_t field) { return sizeof(PackageHeader) + index * sizeof(PackageEntry) + field; }
constexpr size_t kOffsetField = 16;
constexpr size_t kSizeField = 20;

bool WriteBytes(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

class Corpus {
public:
    explicit Corpus(std::string folder) : folder_(std::move(folder)) { mkdir(folder_.c_str(), 0755); }
    void Add(const std::string& name, const Bytes& bytes) {
        if (!WriteBytes(folder_ + "/" + name, bytes)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s/%s\n", folder_.c_str(), name.c_str());
            ok_ = false;
        }
        added_.emplace_back(name, bytes);
    }
    bool ok() const { return ok_; }
    const std::vector<std::pair<std::string, Bytes>>& added() const { return added_; }

private:
    std::string folder_;
    bool ok_ = true;
    std::vector<std::pair<std::string, Bytes>> added_;
};

const Bytes kArchive = B("new archive bytes, opaque to the updater");
const Bytes kReadme = B("read me after the update\r\n");

// Replaces the read-only file of the fuzz install folder, adds one, and carries a hash list
// that names both and a file that is not a member, but not itself.
std::vector<Member> SoundMembers() {
    Bytes list = package_writer::BuildHashList(
        {Hashed("data01000.arc", kArchive), Hashed("readme.txt", kReadme), Hashed("game.exe", B("exe"))});
    return {{"data01000.arc", kArchive}, {"readme.txt", kReadme}, {"CVN.hvl", list}};
}

// ---- deltas

// The delta member that makes now from old, as mkupdate writes it.
Bytes DeltaOf(const Bytes& old, const Bytes& now) {
    auto oldInput = delta_encoder::MemoryInput(old);
    auto newInput = delta_encoder::MemoryInput(now);
    delta_encoder::MemoryOutput delta;
    std::string error;
    if (!delta_encoder::EncodeDelta(*oldInput, *newInput, delta, nullptr, &error)) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.c_str());
        std::exit(1);
    }
    return delta.bytes;
}

PackageDigest Sha256(const Bytes& bytes) {
    DigestState state;
    state.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return state.Finish();
}

void PutVarint(Bytes& bytes, uint64_t value) {
    for (; value >= 0x80; value >>= 7) bytes.push_back(static_cast<uint8_t>(value | 0x80));
    bytes.push_back(static_cast<uint8_t>(value));
}

// A delta written by hand: a sound header for old and a new file of newSize bytes whose SHA-256
// is that of newBytes, then one block of the given instructions (operation, length) and data.
Bytes HandDelta(const Bytes& old, uint64_t newSize, const Bytes& newBytes, const std::vector<std::pair<uint32_t, uint64_t>>& instructions,
                const Bytes& data) {
    DeltaHeader header = {};
    std::memcpy(header.magic, kDeltaMagic, kDeltaMagicSize);
    header.oldSize = old.size();
    header.oldSha256 = Sha256(old);
    header.newSize = newSize;
    header.newSha256 = Sha256(newBytes);
    Bytes code;
    for (const auto& [operation, length] : instructions) PutVarint(code, length << kDeltaOperationBits | operation);
    DeltaBlockHeader block = {static_cast<uint32_t>(code.size()), static_cast<uint32_t>(data.size())};
    Bytes delta(reinterpret_cast<const uint8_t*>(&header), reinterpret_cast<const uint8_t*>(&header) + sizeof(header));
    delta.insert(delta.end(), reinterpret_cast<const uint8_t*>(&block), reinterpret_cast<const uint8_t*>(&block) + sizeof(block));
    delta.insert(delta.end(), code.begin(), code.end());
    delta.insert(delta.end(), data.begin(), data.end());
    return delta;
}

// What the package application target's install folder holds at "data01000.arc".
const Bytes kInstalledArchive = B("old");

// Delta members against the install folder's archive: sound, for a modded or missing file, a
// result the hash list does not give, cut, marked on whole bytes, and hostile instructions
// (a copy outside the old file, a longer and a shorter result than recorded).
void AddDeltaPackages(Corpus& corpus) {
    const Bytes delta = DeltaOf(kInstalledArchive, kArchive);
    const Bytes list = package_writer::BuildHashList({Hashed("data01000.arc", kArchive), Hashed("readme.txt", kReadme)});
    corpus.Add("delta-sound", PackageOf({{"data01000.arc", delta, true}, {"readme.txt", kReadme}, {"CVN.hvl", list}}));
    corpus.Add("delta-unlisted", PackageOf({{"data01000.arc", delta, true}}));
    corpus.Add("delta-other-result", PackageOf({{"data01000.arc", delta, true},
                                                {"CVN.hvl", package_writer::BuildHashList({Hashed("data01000.arc", kReadme)})}}));
    corpus.Add("delta-modded", PackageOf({{"data01000.arc", DeltaOf(B("odd"), kArchive), true}, {"CVN.hvl", list}}));
    corpus.Add("delta-missing", PackageOf({{"sub\\new.dat", DeltaOf(kInstalledArchive, kReadme), true}, {"readme.txt", kReadme}}));
    corpus.Add("delta-after-failing-member", PackageOf({{"readme.txt", kArchive}, {"data01000.arc", delta, true}, {"CVN.hvl", list}}));
    corpus.Add("delta-twice", PackageOf({{"data01000.arc", delta, true}, {"DATA01000.ARC", delta, true}}));
    corpus.Add("delta-marked-whole", PackageOf({{"data01000.arc", kArchive, true}, {"CVN.hvl", list}}));
    corpus.Add("delta-hash-list", PackageOf({{"data01000.arc", kArchive}, {"CVN.hvl", DeltaOf(kInstalledArchive, list), true}}));
    corpus.Add("delta-cut", PackageOf({{"data01000.arc", Bytes(delta.begin(), delta.end() - 1), true}, {"CVN.hvl", list}}));
    corpus.Add("delta-header-only", PackageOf({{"data01000.arc", Bytes(delta.begin(), delta.begin() + sizeof(DeltaHeader)), true}}));
    const Bytes abc = B("abc");
    corpus.Add("delta-copy-outside", PackageOf({{"data01000.arc", HandDelta(kInstalledArchive, 4, B("oldo"), {{kDeltaCopy, 4}}, {}), true}}));
    corpus.Add("delta-longer", PackageOf({{"data01000.arc", HandDelta(kInstalledArchive, 3, abc, {{kDeltaAdd, 3}, {kDeltaRun, 2}}, B("abcx")), true}}));
    corpus.Add("delta-shorter", PackageOf({{"data01000.arc", HandDelta(kInstalledArchive, 4, B("abcd"), {{kDeltaAdd, 3}}, abc), true}}));
    corpus.Add("delta-by-hand", PackageOf({{"data01000.arc", HandDelta(kInstalledArchive, 6, B("oldabc"), {{kDeltaCopy, 3}, {kDeltaAdd, 3}}, abc), true}}));
}

void AddPackages(Corpus& corpus) {
    const Bytes sound = PackageOf(SoundMembers());
    corpus.Add("sound", sound);

    // Cut at every record boundary and one byte either side: header, each directory entry,
    // each member, and inside the hash list its header and each of its entries.
    std::set<size_t> cuts = {0, 12, sizeof(PackageHeader)};
    std::vector<Member> members = SoundMembers();
    size_t dataBase = sizeof(PackageHeader) + members.size() * sizeof(PackageEntry);
    size_t position = dataBase;
    for (size_t i = 0; i < members.size(); ++i) {
        cuts.insert(sizeof(PackageHeader) + i * sizeof(PackageEntry));
        cuts.insert(position);
        position += members[i].data.size();
    }
    size_t listStart = dataBase + kArchive.size() + kReadme.size();
    for (size_t at = listStart + sizeof(HashListHeader); at <= sound.size(); at += sizeof(HashListEntry)) cuts.insert(at);
    std::set<size_t> lengths;
    for (size_t cut : cuts) {
        for (size_t length : {cut - 1, cut, cut + 1}) {
            if (length < sound.size() && length != static_cast<size_t>(-1)) lengths.insert(length);
        }
    }
    for (size_t length : lengths) corpus.Add("cut-" + std::to_string(length), Bytes(sound.begin(), sound.begin() + length));

    corpus.Add("no-hash-list", PackageOf({{"data01000.arc", kArchive}, {"readme.txt", kReadme}}));
    corpus.Add("empty", PackageOf({}));
    corpus.Add("empty-member", PackageOf({{"empty.dat", {}}, {"cvn.hvl", package_writer::BuildHashList({Hashed("empty.dat", {})})}}));

    // Directory values out of range.
    std::vector<Member> full;
    for (int i = 0; i < 24; ++i) full.push_back({"m" + std::to_string(i) + ".dat", B(std::to_string(i))});
    corpus.Add("entries-24", PackageOf(full));
    full.push_back({"m24.dat", B("24")});
    corpus.Add("entries-25", PackageOf(full));
    Bytes countAll = sound;
    Put32(countAll, 12, 0xFFFFFFFFu);
    corpus.Add("entries-all-bits", countAll);
    for (uint32_t value : {0x7FFFFFF0u, 0x80000000u, 0xFFFFFFFFu, static_cast<uint32_t>(sound.size())}) {
        Bytes offset = sound;
        Put32(offset, EntryField(1, kOffsetField), value);
        corpus.Add("offset-" + std::to_string(value), offset);
        Bytes size = sound;
        Put32(size, EntryField(1, kSizeField), value);
        corpus.Add("size-" + std::to_string(value), size);
    }
    Bytes overlapping = sound;
    Put32(overlapping, EntryField(1, kOffsetField), 0);
    corpus.Add("members-overlap", overlapping);

    // Hash lists of every shape.
    auto withList = [](const Bytes& list) { return PackageOf({{"data01000.arc", kArchive}, {"cvn.hvl", list}}); };
    corpus.Add("hash-empty", withList(package_writer::BuildHashList({})));
    corpus.Add("hash-wrong-sum", withList(package_writer::BuildHashList({Hashed("data01000.arc", kReadme)})));
    corpus.Add("hash-case", PackageOf({{"DATA01000.ARC", kArchive},
                                       {"Cvn.Hvl", package_writer::BuildHashList({Hashed("data01000.arc", kArchive)})}}));
    corpus.Add("hash-duplicate-first-wrong", withList(package_writer::BuildHashList(
        {Hashed("data01000.arc", kReadme), Hashed("data01000.arc", kArchive)})));
    corpus.Add("hash-duplicate-first-right", withList(package_writer::BuildHashList(
        {Hashed("data01000.arc", kArchive), Hashed("data01000.arc", kReadme)})));
    corpus.Add("hash-names-itself", withList(package_writer::BuildHashList({Hashed("cvn.hvl", kArchive)})));
    Bytes badMagic = package_writer::BuildHashList({Hashed("data01000.arc", kReadme)});
    badMagic[0] = 'z';
    corpus.Add("hash-bad-magic", withList(badMagic));
    corpus.Add("hash-second-list-ignored", PackageOf({{"cvn.hvl", badMagic},
                                                      {"data01000.arc", kArchive},
                                                      {"CVN.HVL", package_writer::BuildHashList({Hashed("data01000.arc", kReadme)})}}));
    // The table is read for as many entries as the count says, past the member's end.
    Bytes longList = package_writer::BuildHashList({});
    Put32(longList, 12, 1);
    corpus.Add("hash-count-past-member", PackageOf({{"cvn.hvl", longList}, {"data01000.arc", Bytes(64, 'x')}}));
    for (uint32_t count : {0x03FFFFFFu, 0x04000000u, 0xFFFFFFFFu}) {
        Bytes list = package_writer::BuildHashList({Hashed("data01000.arc", kArchive)});
        Put32(list, 12, count);
        corpus.Add("hash-count-" + std::to_string(count), withList(list));
    }
    Bytes longName = package_writer::BuildHashList({Hashed("data01000.arc", kArchive)});
    std::memset(longName.data() + sizeof(HashListHeader), 'n', kHashEntryNameSize);
    corpus.Add("hash-name-unterminated", withList(longName));

    // Member names: folder parts, refused names, the list itself, double-byte names whose
    // second byte is 0x5C, a name that fills its field without a NUL, and names that lead
    // through the install folder's links, its alias of the read-only archive and its second
    // name of an outside file.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"folder", "sub\\new.dat"},     {"missing-folder", "nosub\\new.dat"},
        {"climbs", "..\\escape.dat"},   {"climbs-far", "..\\..\\..\\..\\x"},
        {"climbs-dots", "sub\\. .\\x"},  {"absolute", "\\etc\\x"},
        {"drive", "c:x"},               {"the-list", "uninst.lst"},
        {"folder-itself", "sub"},       {"dot", "."},
        {"empty-name", ""},             {"dbcs-5c", "\x83\x5C.dat"},
        {"dbcs-5c-folder", "\x83\x5C\\..\\x"}, {"lead-slash", "\x81/..\\x"},
        {"unterminated", "sixteen.bytes.xx"},
        {"device", "NUL"},              {"device-extension", "sub\\Aux.arc"},
        {"trailing-dot", "readme.txt."},  {"trailing-space", "sub \\x"},
        {"link-folder", "out\\x.dat"},  {"link-file", "link.dat"},
        {"alias", "DATA~1.ARC"},        {"alias-lowercase", "data~1.arc"},
        {"second-name", "shared.dat"},  {"second-name-case", "SHARED.DAT"},
    };
    for (const auto& [label, name] : names) {
        corpus.Add("name-" + label, PackageOf({{name, kReadme}, {"readme.txt", kReadme}}));
    }

    // The alias beside the name it stands for and named in the hash list; the second name of
    // the outside file replaced and verified, staged in an update that a wrong checksum then
    // refuses, followed by a member that is refused only once the second name has been looked
    // at, and replaced together with the read-only archive.
    corpus.Add("alias-and-its-file", PackageOf({{"data01000.arc", kArchive}, {"DATA~1.ARC", kReadme}}));
    corpus.Add("alias-verified", PackageOf({{"DATA~1.ARC", kArchive},
                                            {"cvn.hvl", package_writer::BuildHashList({Hashed("DATA~1.ARC", kArchive)})}}));
    corpus.Add("second-name-verified", PackageOf({{"shared.dat", kReadme},
                                                  {"cvn.hvl", package_writer::BuildHashList({Hashed("shared.dat", kReadme)})}}));
    corpus.Add("second-name-wrong-sum", PackageOf({{"shared.dat", kReadme}, {"readme.txt", kReadme},
                                                   {"cvn.hvl", package_writer::BuildHashList({Hashed("readme.txt", kArchive)})}}));
    corpus.Add("second-name-then-link", PackageOf({{"shared.dat", kReadme}, {"link.dat", kReadme}}));
    corpus.Add("second-name-and-archive", PackageOf({{"shared.dat", kReadme}, {"data01000.arc", kArchive}}));
}

// The inspector-against-updater target's input: a control byte, a 16-bit number and the
// package (see the top of inspect_vs_updater_fuzzer.cpp).
Bytes DigestCase(uint8_t control, uint16_t n, const Bytes& package) {
    Bytes input(3 + package.size());
    input[0] = control;
    input[1] = static_cast<uint8_t>(n);
    input[2] = static_cast<uint8_t>(n >> 8);
    std::copy(package.begin(), package.end(), input.begin() + 3);
    return input;
}

constexpr uint8_t kSeal = 0x01;
constexpr uint8_t kXorByte = 1 << 1;
constexpr uint8_t kCut = 2 << 1;
constexpr uint8_t kAppend = 3 << 1;
constexpr uint8_t kInField = 0x08;

// Every package unsealed and sealed; the sound one sealed and then changed in each way, and
// the empty field of an unsealed file changed.
// Deltas made from the previous release of the inspector-against-updater target: at each
// delta's name the made-up old file of the size its header names, up to 64 KiB.
constexpr size_t kLargerThanThePreviousHolds = (64u << 10) + 1;
void AddPreviousReleaseCases(Corpus& corpus, uint8_t control) {
    const Bytes old = delta_fuzz::OldFile(200);
    Bytes changed = old;
    for (size_t i = 10; i < 190; i += 40) changed[i] ^= 0x40;
    Bytes grown = delta_fuzz::OldFile(90);
    grown.insert(grown.begin() + 30, kReadme.begin(), kReadme.end());
    const Bytes list = package_writer::BuildHashList({Hashed("data.arc", changed), Hashed("sub\\x.dat", grown), Hashed("readme.txt", kReadme)});
    const Bytes delta = DeltaOf(old, changed);
    const std::string prefix = control != 0 ? "sealed-previous-" : "unsealed-previous-";
    auto add = [&](const std::string& name, const std::vector<Member>& members) { corpus.Add(prefix + name, DigestCase(control, 0, PackageOf(members))); };
    add("sound", {{"data.arc", delta, true}, {"readme.txt", kReadme}, {"CVN.hvl", list}});
    add("two-deltas", {{"data.arc", delta, true}, {"sub\\x.dat", DeltaOf(delta_fuzz::OldFile(90), grown), true}, {"CVN.hvl", list}});
    add("failing-member-first", {{"readme.txt", changed}, {"data.arc", delta, true}, {"CVN.hvl", list}});
    add("other-result", {{"data.arc", DeltaOf(old, grown), true}, {"CVN.hvl", list}});
    add("made-from-another", {{"data.arc", DeltaOf(delta_fuzz::OldFile(201), changed), true}, {"CVN.hvl", list}});
    Bytes damaged = delta;
    damaged[sizeof(DeltaHeader) + sizeof(DeltaBlockHeader)] ^= 0x07;
    add("damaged-instruction", {{"data.arc", damaged, true}, {"CVN.hvl", list}});
    add("second-delta-missing", {{"data.arc", delta, true}, {"new.dat", DeltaOf(delta_fuzz::OldFile(kLargerThanThePreviousHolds), kReadme), true}});
}

void AddDigestCases(Corpus& corpus, const Corpus& packages) {
    for (const auto& [name, package] : packages.added()) {
        corpus.Add("unsealed-" + name, DigestCase(0, 0, package));
        corpus.Add("sealed-" + name, DigestCase(kSeal, 0, package));
    }
    const Bytes sound = PackageOf(SoundMembers());
    const uint16_t size = static_cast<uint16_t>(sound.size());
    // Field bytes (magic 0-15, kind 16-19, reserved 20-23, package size 24-31, digest 32-63),
    // each XORed with 5.
    const std::vector<std::pair<std::string, uint8_t>> fieldBytes = {
        {"magic", 3}, {"kind", 16}, {"kind-high", 19}, {"reserved", 20}, {"size", 24}, {"size-high", 31}, {"digest", 40},
    };
    for (const auto& [label, at] : fieldBytes) {
        corpus.Add("sealed-field-" + label, DigestCase(kSeal | kXorByte | kInField | 0x40, at, sound));
        corpus.Add("unsealed-field-" + label, DigestCase(kXorByte | kInField | 0x40, at, sound));
    }
    // The value 1 turns the kind 1 into 0: a filled field that reads as empty.
    corpus.Add("sealed-field-kind-emptied", DigestCase(kSeal | kXorByte | kInField, 16, sound));
    corpus.Add("sealed-field-kind-2", DigestCase(kSeal | kXorByte | kInField | 0x20, 16, sound));
    corpus.Add("sealed-header-changed", DigestCase(kSeal | kXorByte, 0, sound));
    corpus.Add("sealed-count-changed", DigestCase(kSeal | kXorByte, 12, sound));
    corpus.Add("sealed-last-byte-changed", DigestCase(kSeal | kXorByte, static_cast<uint16_t>(size - 1), sound));
    corpus.Add("sealed-cut-one", DigestCase(kSeal | kCut, static_cast<uint16_t>(size - 1), sound));
    corpus.Add("sealed-cut-none", DigestCase(kSeal | kCut, size, sound));
    corpus.Add("sealed-cut-all", DigestCase(kSeal | kCut, 0, sound));
    corpus.Add("sealed-appended", DigestCase(kSeal | kAppend, 8, sound));
    corpus.Add("unsealed-appended", DigestCase(kAppend, 8, sound));
    corpus.Add("sealed-empty-package", DigestCase(kSeal, 0, {}));
    corpus.Add("sealed-empty-package-appended", DigestCase(kSeal | kAppend, 16, {}));
}

// The uninstall list target's input: control byte, list bytes, then 0xFF and a name per name.
Bytes ListCase(uint8_t control, const std::string& list, const std::vector<std::string>& names) {
    Bytes input = {control};
    input.insert(input.end(), list.begin(), list.end());
    for (const std::string& name : names) {
        input.push_back(0xFF);
        input.insert(input.end(), name.begin(), name.end());
    }
    return input;
}

void AddLists(Corpus& corpus) {
    const std::string game = std::string("game.exe\ndata01000.arc\n") + '\0';
    const std::vector<std::string> update = {"data01000.arc", "CVN.hvl", "new.dat"};
    corpus.Add("typical", ListCase(0, game, update));
    corpus.Add("only-nul", ListCase(0, std::string(1, '\0'), update));
    corpus.Add("empty-file", ListCase(0, "", update));
    corpus.Add("no-final-nul", ListCase(0, "a.txt\nb.txt", update));
    corpus.Add("inner-nul", ListCase(0, std::string("a\0data01000.arc\n\0", 18), update));
    corpus.Add("substring", ListCase(0, std::string("xdata01000.arc.old\n") + '\0', {"data01000.arc"}));
    corpus.Add("case", ListCase(0, std::string("cvn.hvl\n") + '\0', {"CVN.hvl"}));
    corpus.Add("twice", ListCase(0, game, {"new.dat", "new.dat"}));
    corpus.Add("empty-name", ListCase(0, game, {"", "new.dat"}));
    corpus.Add("no-names", ListCase(0, game, {}));
    corpus.Add("dbcs", ListCase(0, std::string("\x83\x5C\x83\x74\x83\x67.dat\n") + '\0', {"\x83\x5C", "\x83\x74.dat"}));
    corpus.Add("read-only", ListCase(0x02, game, update));
    corpus.Add("missing", ListCase(0x01, "", update));
    // At the edge of the 1 MiB buffer, the file being 1 MiB less the shortfall: "new.dat" and
    // its line feed take 8 bytes, so with a shortfall of 8 they fill the buffer to its end.
    corpus.Add("edge-full", ListCase(0xE0, game, {"a", "new.dat"}));
    for (uint8_t shortfall : {7, 8, 9}) {
        corpus.Add("edge-" + std::to_string(shortfall), ListCase(0xE0 + shortfall, game, {"new.dat"}));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--updater") == 0) {
        FILE* stubFile = std::fopen(argv[2], "rb");
        if (stubFile == nullptr) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot read %s\n", argv[2]);
            return 1;
        }
        Bytes stub;
        int c;
        while ((c = std::fgetc(stubFile)) != EOF) stub.push_back(static_cast<uint8_t>(c));
        std::fclose(stubFile);
        Bytes updater = package_writer::LayOutUpdater(stub, SoundMembers());
        if (updater.empty()) {
            std::fprintf(stderr, "make_fuzz_seeds: %s does not fit below the package offset\n", argv[2]);
            return 1;
        }
        if (!WriteBytes(argv[3], updater)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", argv[3]);
            return 1;
        }
        return chmod(argv[3], 0755) == 0 ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n       make_fuzz_seeds --updater STUB OUT\n");
        return 2;
    }
    std::string out = argv[1];
    mkdir(out.c_str(), 0755);
    Corpus packages(out + "/apply_package");
    AddPackages(packages);
    AddDeltaPackages(packages);
    Corpus digests(out + "/inspect_vs_updater");
    AddDigestCases(digests, packages);
    AddPreviousReleaseCases(digests, 0);
    AddPreviousReleaseCases(digests, kSeal);
    Corpus lists(out + "/uninstall_list");
    AddLists(lists);
    return packages.ok() && digests.ok() && lists.ok() ? 0 : 1;
}
