// mkupdate: finds the command and runs it; every failure becomes one "mkupdate: FILE: reason"
// line, a wrong usage a pointer to the command's help. The commands live one per file.
#include "tools/mkupdate/run_mkupdate.h"

#include <new>
#include <stdexcept>

#include "tools/mkupdate/commands.h"
#include "tools/lib/text.h"
#include "tools/lib/tool_files.h"

using mkupdate::Quoted;
using mkupdate::UsageError;
using tool_files::FileError;

namespace {

const char kMainUsage[] =
    "usage: mkupdate <command> [options] [files]\n"
    "\n"
    "Writes and checks updater files: the updater program with its update package appended\n"
    "at offset 0x60000.\n"
    "\n"
    "commands:\n"
    "  build     write an updater file from a stub and the member files\n"
    "  inspect   show the package of an updater file, check every member, and name the code\n"
    "            the updater would return\n"
    "  try       the release gate: apply an updater file to a copy of the previous release\n"
    "            and check the result against the hash list and the new release\n"
    "  verify    check an installed folder against an updater file's hash list\n"
    "  run       run the real setup.exe under Wine on a folder and show its boxes (Linux)\n"
    "  checksum  print the file checksum of each file\n"
    "\n"
    "\"mkupdate <command> --help\" or \"mkupdate help <command>\" describes a command;\n"
    "\"mkupdate --version\" (or \"mkupdate <command> --version\") names this version.\n"
    "Exit codes: 0 success, 1 failure, 2 wrong usage.\n";

// Whether a command's arguments ask for its help or for the version, before any other check.
bool Asks(const std::vector<std::string>& arguments, const char* longName, const char* shortName) {
    for (const std::string& argument : arguments) {
        if (argument == "--") return false;
        if (argument == longName || (shortName != nullptr && argument == shortName)) return true;
    }
    return false;
}

struct Verb {
    const char* name;
    const char* usage;
    int (*run)(const std::vector<std::string>&, CommandOutput*);
};

const Verb kVerbs[] = {
    {"build", mkupdate::kBuildUsage, mkupdate::Build},
    {"inspect", mkupdate::kInspectUsage, mkupdate::Inspect},
    {"try", mkupdate::kTryUsage, mkupdate::Try},
    {"verify", mkupdate::kVerifyUsage, mkupdate::Verify},
    {"run", mkupdate::kRunUsage, mkupdate::RunUnderWine},
    {"checksum", mkupdate::kChecksumUsage, mkupdate::Checksum},
};

std::string CommandNames() {
    std::string names;
    size_t count = sizeof(kVerbs) / sizeof(kVerbs[0]);
    for (size_t i = 0; i < count; ++i) names += std::string(i == 0 ? "" : i + 1 == count ? " and " : ", ") + kVerbs[i].name;
    return names;
}

}  // namespace

int RunMkupdate(const std::vector<std::string>& arguments, CommandOutput* output) {
    const Verb* verb = nullptr;
    try {
        if (arguments.empty()) {
            output->err += kMainUsage;
            return kExitUsage;
        }
        if (arguments[0] == "--version") {
            output->out += "mkupdate " MKUPDATE_VERSION "\n";
            return kExitOk;
        }
        bool help = arguments[0] == "help";
        if (arguments[0] == "-h" || arguments[0] == "--help" || (help && arguments.size() == 1)) {
            output->out += kMainUsage;
            return kExitOk;
        }
        if (help && arguments.size() > 2) throw UsageError("help takes one command");
        const std::string& name = arguments[help ? 1 : 0];
        for (const Verb& candidate : kVerbs) {
            if (name == candidate.name) verb = &candidate;
        }
        if (verb == nullptr) throw UsageError("unknown command " + Quoted(name) + "; the commands are " + CommandNames());
        std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        if (help || Asks(rest, "--help", "-h")) {
            output->out += verb->usage;
            return kExitOk;
        }
        if (Asks(rest, "--version", nullptr)) {
            output->out += "mkupdate " MKUPDATE_VERSION "\n";
            return kExitOk;
        }
        return verb->run(rest, output);
    } catch (const UsageError& error) {
        output->err += std::string("mkupdate: ") + error.what() + "\n";
        output->err += verb != nullptr ? "(\"mkupdate " + std::string(verb->name) + " --help\" shows the usage)\n"
                                       : "(\"mkupdate --help\" shows the usage)\n";
        return kExitUsage;
    } catch (const FileError& error) {
        output->err += "mkupdate: " + error.File() + ": " + error.what() + "\n";
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        output->err += "mkupdate: out of memory\n";
        return kExitFailure;
    } catch (const std::exception& error) {
        output->err += std::string("mkupdate: ") + error.what() + "\n";
        return kExitFailure;
    } catch (...) {
        output->err += "mkupdate: unexpected failure\n";
        return kExitFailure;
    }
}
