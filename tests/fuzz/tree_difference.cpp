// Fuzz target helpers the same on every system: naming how two folder states differ.
#include "tests/fuzz/fuzz_support.h"

namespace fuzz_support {

std::string FirstDifference(const TreeState& before, const TreeState& after) {
    for (const auto& [path, description] : before) {
        auto found = after.find(path);
        if (found == after.end()) return path + " disappeared";
        if (found->second != description) return path + " changed";
    }
    for (const auto& entry : after) {
        if (before.count(entry.first) == 0) return entry.first + " appeared";
    }
    return "";
}

}  // namespace fuzz_support
