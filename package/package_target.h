// Where an applied package's members go. The package reader checks the package, streams each
// member's bytes and verifies them on the way, and hands everything that touches an install
// folder to a target: the install folder's transaction in the updater (install/), a folder that
// takes every file for the release tooling's outcome of a package. The reader knows nothing else
// of either.
#pragma once

#include <cstdint>

// What a member carries: its file whole, or a delta that makes it from the installed file of the
// same name (delta_format.h).
enum class MemberKind : uint8_t { kWhole, kDelta };

// InstalledSize's answer when there is no installed file to patch.
constexpr uint64_t kNoInstalledFile = ~uint64_t{0};

class PackageTarget {
public:
    // Before any member is staged: the members' stored names and kinds in directory order.
    // UPDATE_OK, or the code that ends the run with nothing written.
    virtual uint32_t Prepare(const char* const* names, const MemberKind* kinds, uint32_t count) = 0;
    // The installed file that delta member index patches, held by the target from Prepare to its
    // move so that nobody changes it meanwhile: its size (kNoInstalledFile when there is none),
    // and exactly count of its bytes from position (false when they cannot be had).
    virtual uint64_t InstalledSize(uint32_t index) = 0;
    virtual bool ReadInstalled(uint32_t index, uint64_t position, void* buffer, uint32_t count) = 0;
    // The bytes of member index, in order, between BeginMember and EndMember; each an UPDATE_
    // code, UPDATE_OK to go on.
    virtual uint32_t BeginMember(uint32_t index) = 0;
    virtual uint32_t Write(const void* bytes, uint32_t count) = 0;
    virtual uint32_t EndMember() = 0;
    // The member begun starts again from its first byte: the bytes written next overwrite those
    // written so far, and at least as many follow.
    virtual uint32_t RewindMember() = 0;
    // Every member staged and verified: all of them into place, or none.
    virtual uint32_t Commit() = 0;
    // The names written, for the uninstall list: UPDATE_OK or UPDATE_E_UNINSTALL_LIST.
    virtual uint32_t ExtendUninstallList(const char* const* writtenNames) = 0;

protected:
    ~PackageTarget() = default;
};
