// A folder that takes every file: what a package itself makes of any sound install folder. The
// release tooling's outcome of a package (inspect, and try's prediction) applies it here, with
// the updater's own reader and the transaction's own name rule, and writes nothing.
#pragma once

#include <cstdint>

#include "package/package_target.h"

// What a package's outcome on a sound folder leaves open for a real install folder: whether the
// package has a delta member, and the first delta member whose installed file was asked for
// (kNoneAsked when none was); the installed files then decide.
struct OutcomeNotes {
    static constexpr uint32_t kNoneAsked = ~uint32_t{0};
    bool hasDelta = false;
    uint32_t asked = kNoneAsked;
};

class SoundFolder final : public PackageTarget {
public:
    explicit SoundFolder(OutcomeNotes* notes = nullptr) : notes_(notes) {}
    // Refuses what every install folder refuses: a member named like a temporary.
    uint32_t Prepare(const char* const* names, const MemberKind* kinds, uint32_t count) override;
    // It holds no installed file: a delta member can only be proved against the release it was
    // built for (mkupdate try).
    uint64_t InstalledSize(uint32_t index) override;
    bool ReadInstalled(uint32_t, uint64_t, void*, uint32_t) override { return false; }
    uint32_t BeginMember(uint32_t) override { return 0; }
    uint32_t Write(const void*, uint32_t) override { return 0; }
    uint32_t EndMember() override { return 0; }
    uint32_t RewindMember() override { return 0; }
    uint32_t Commit() override { return 0; }
    uint32_t ExtendUninstallList(const char* const*) override { return 0; }

private:
    OutcomeNotes* notes_;
};

// The code the updater file at path gives on a sound folder, checked against the digest field of
// its own program image; with notes, what that leaves to the installed files.
uint32_t PackageOutcome(const char* updaterPath, OutcomeNotes* notes = nullptr);
