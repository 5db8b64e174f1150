// mkupdate run: the real updater under Wine on a folder of this machine. The Wine session
// (private X display, throwaway prefix, the registry value, the boxes) is the one the demo and
// the end-to-end tests use, tools/wine/wine_session.py; this command finds what it needs,
// starts it, and names the exit code.
#include <cstdlib>

#include "tools/lib/child_program.h"
#include "tools/mkupdate/commands.h"
#include "tools/lib/pe_image.h"
#include "tools/lib/text.h"
#include "tools/lib/tool_files.h"

namespace mkupdate {

using tool_files::FileError;

const char kRunUsage[] =
    "usage: mkupdate run UPDATER FOLDER [--answer yes|no] [--helpers DIR]\n"
    "\n"
    "Runs the updater file UPDATER, the real setup.exe, under Wine on this Linux machine, with\n"
    "FOLDER as the install folder: in a throwaway Wine prefix on a private X display (Xvfb),\n"
    "with the registry value HKLM\\Software\\Quillmere\\ヴァルネア・テイル\\InstalledFolder set\n"
    "in the view the program reads (Wow6432Node for a 32-bit program). Answers the question\n"
    "with ANSWER (default yes) and every other box with OK, prints each box (its kind, its\n"
    "text in UTF-8, the button pressed) and the exit code with its name. FOLDER is left as the\n"
    "updater left it; the prefix is removed.\n"
    "\n"
    "  --answer yes|no  the answer to the question \"アップデートを行いますか？\"\n"
    "  --helpers DIR    the Windows helpers box_answerer.exe and e2e_helper.exe (built by\n"
    "                   \"cmake --build build/windows-i686 --target run_helpers\"); by default\n"
    "                   the windows-i686 or windows-x86_64 tree beside this mkupdate's own\n"
    "\n"
    "Needs Wine (wine, wine64, wine32:i386 for a 32-bit setup.exe), Xvfb and python3, as\n"
    "cmake/install-deps.sh installs them. Exits with 0 only when the updater returns 0.\n"
    "Works on Linux only; on Windows, use \"mkupdate try\" or the updater itself.\n"
    "\n"
    "  --version        name this version of mkupdate\n";

namespace {

struct RunOptions {
    std::string updater;
    std::string folder;
    std::string answer = "yes";
    std::string helpers;
};

RunOptions ParseRun(const std::vector<std::string>& arguments) {
    RunOptions options;
    std::vector<std::string> files;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--answer" || argument == "--helpers") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) throw UsageError(argument + " needs a value");
            (argument == "--answer" ? options.answer : options.helpers) = arguments[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw UsageError("unknown option " + Quoted(argument));
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() != 2) throw UsageError("run takes an updater file and an install folder");
    if (options.answer != "yes" && options.answer != "no") throw UsageError("--answer takes yes or no");
    options.updater = files[0];
    options.folder = files[1];
    return options;
}

bool HasHelpers(const std::string& folder) {
    return tool_files::IsRegularFile(tool_files::JoinPath(folder, "box_answerer.exe")) &&
           tool_files::IsRegularFile(tool_files::JoinPath(folder, "e2e_helper.exe"));
}

// The helpers are Windows programs, built by the mingw tree, never by the one mkupdate comes
// from; the trees lie side by side (build/native, build/windows-i686).
std::string FindHelpers(const RunOptions& options) {
    if (!options.helpers.empty()) {
        if (!HasHelpers(options.helpers)) {
            throw FileError(options.helpers, "holds no box_answerer.exe and e2e_helper.exe; build them with "
                                             "\"cmake --build build/windows-i686 --target run_helpers\"");
        }
        return options.helpers;
    }
    std::string tree = tool_files::FolderOf(MKUPDATE_BUILD_DIR "/x");
    for (const char* windows : {"windows-i686", "windows-x86_64"}) {
        std::string folder = tool_files::JoinPath(tool_files::JoinPath(tool_files::FolderOf(tree), windows), "tools/wine");
        if (HasHelpers(folder)) return folder;
    }
    throw FileError(options.updater, "cannot be run: the Windows helpers box_answerer.exe and e2e_helper.exe are not built; "
                                     "build them with \"cmake --build build/windows-i686 --target run_helpers\" or give --helpers DIR");
}

}  // namespace

int RunUnderWine(const std::vector<std::string>& arguments, CommandOutput* output) {
    RunOptions options = ParseRun(arguments);
    std::string noWine = WhyNoWineHere();
    if (!noWine.empty()) throw FileError(options.updater, noWine);
    uint64_t size = 0;
    package_writer::Bytes start = tool_files::ReadFileStart(options.updater, 0x1000, &size);
    std::string why = WhyNoWindowsProgram(start);
    if (!why.empty()) throw FileError(options.updater, why + "; run takes the Windows updater, setup.exe");
    if (!tool_files::IsFolder(options.folder)) throw FileError(options.folder, "no such folder");

    std::string missing;
    for (const char* program : {"/usr/bin/wine", "/usr/lib/wine/wine64", "Xvfb", "python3"}) {
        if (!ProgramAvailable(program)) missing += std::string(missing.empty() ? "" : ", ") + program;
    }
    if (!missing.empty()) {
        throw FileError(options.updater, "cannot be run: this machine lacks " + missing +
                                             "; mkupdate run needs Wine, Xvfb and python3 (on Debian 12: bash cmake/install-deps.sh)");
    }
    std::string helpers = FindHelpers(options);

    output->out += "run: " + options.updater + " under Wine, install folder " + options.folder + ", answering " +
                   options.answer + "\n";
    // Wine takes its time to start; the report comes only when the updater has ended.
    output->Progress("mkupdate run: starting Wine in a throwaway prefix on a private X display; the updater's boxes "
                     "follow when it ends (about 20 s)\n");
    std::string printed;
    int status = RunChildProgram("python3",
                                 {MKUPDATE_WINE_SESSION, "run", "--helper", tool_files::JoinPath(helpers, "e2e_helper.exe"),
                                  "--box-answerer", tool_files::JoinPath(helpers, "box_answerer.exe"), "--answer",
                                  options.answer, options.updater, options.folder},
                                 &printed);
    bool ended = false;
    uint32_t code = 0;
    for (size_t at = 0; at < printed.size();) {
        size_t end = printed.find('\n', at);
        if (end == std::string::npos) end = printed.size();
        std::string line = printed.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 8, "exit: 0x") == 0) {
            code = static_cast<uint32_t>(std::strtoul(line.c_str() + 8, nullptr, 16));
            ended = true;
            output->out += "exit code: " + CodeAndName(code) + "\n";
        } else if (!line.empty()) {
            output->out += line + "\n";
        }
    }
    if (status != 0 && !ended) throw FileError(options.updater, "the run under Wine did not finish (see above)");
    if (!ended) throw FileError(options.updater, "the updater did not end within the time allowed");
    return code == 0 ? kExitOk : kExitFailure;
}

}  // namespace mkupdate
