// Fuzz target over mkupdate inspect. The input is an updater file's package (everything behind
// offset 0x60000), put behind a small Windows-program stub whose certificate table entry points
// near the end of the file, as the input's last bytes say. On every input the inspector must
// end its report with the outcome line, name every problem it counts, and exit with 0 exactly
// when it found none and the outcome is 0, or stops only at a delta that needs its installed
// file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "package/package_format.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_files.h"
#include "tools/mkupdate/commands.h"

using fuzz_support::Fail;

namespace {

constexpr size_t kPeHeader = 0x40;
constexpr size_t kSecurityDirectory = kPeHeader + 24 + 128;  // PE32 optional header, entry 4

std::string Updater(const uint8_t* data, size_t size) {
    std::string file(kPackageOffset, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    file[0x3C] = static_cast<char>(kPeHeader);
    std::memcpy(&file[kPeHeader], "PE\0\0\x4c\x01", 6);
    file[kPeHeader + 20] = static_cast<char>(0xE0);
    file[kPeHeader + 22] = 0x02;
    file[kPeHeader + 24] = 0x0B;
    file[kPeHeader + 25] = 0x01;
    file.append(reinterpret_cast<const char*>(data), size);
    // The table's place: up to 128 bytes before or after the end of the file; its size from the
    // input's last bytes too, so that a table that fits exactly can be found.
    if (size >= 5) {
        int8_t fromEnd = static_cast<int8_t>(data[size - 5]);
        uint32_t tableAt = static_cast<uint32_t>(file.size() + fromEnd);
        uint32_t tableSize;
        std::memcpy(&tableSize, data + size - 4, 4);
        std::memcpy(&file[kSecurityDirectory], &tableAt, 4);
        std::memcpy(&file[kSecurityDirectory + 4], &tableSize, 4);
    }
    return file;
}

}  // namespace

// A package declares sizes of up to 4 GiB, and the reading code allocates what is declared
// before reading; above 64 MiB the request fails instead, as in the updater's address space.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::TempFolder folder;
    static const std::string path = folder.Join("setup.exe");
    std::string file = Updater(data, size);
    fuzz_support::PutFile(path, file.data(), file.size());

    CommandOutput output;
    int code = mkupdate::Inspect({path}, &output);

    size_t last = output.out.rfind("outcome: ");
    if (last == std::string::npos || output.out.find('\n', last) + 1 != output.out.size()) {
        Fail("the report does not end with the outcome line:\n" + output.out);
    }
    // A package whose first delta is reached is as sound as the file can show: the rest depends
    // on the installed files.
    const std::string outcome = output.out.substr(last);
    bool outcomeOk = outcome.compare(0, 21, "outcome: 0x00000000 U") == 0 ||
                     (outcome.compare(0, 41, "outcome: depends on the installed files: ") == 0 &&
                      outcome.find(" is not exactly the file its delta was made from") != std::string::npos);
    bool problems = !output.err.empty();
    if (code != (outcomeOk && !problems ? 0 : 1)) {
        Fail("exit " + std::to_string(code) + " for outcome line " + output.out.substr(last) + " and problems:\n" + output.err);
    }
    if (output.out.find(" failed\n") != std::string::npos && output.out.find(" 0 failed\n") == std::string::npos && !problems) {
        Fail("failed members but no problem named:\n" + output.out);
    }
    return 0;
}
