// mkupdate checksum: the file checksum of each file as the hash list stores it.
#include "tools/mkupdate/commands.h"
#include "tools/lib/text.h"
#include "tools/lib/tool_files.h"

namespace mkupdate {

using tool_files::FileError;

const char kChecksumUsage[] =
    "usage: mkupdate checksum FILE...\n"
    "\n"
    "Prints the file checksum of each FILE as the hash list stores it: 16 hex digits in stored\n"
    "byte order, then the file's path.\n"
    "\n"
    "  --version   name this version of mkupdate\n";

int Checksum(const std::vector<std::string>& arguments, CommandOutput* output) {
    std::vector<std::string> files;
    bool onlyFiles = false;
    for (const std::string& argument : arguments) {
        if (!onlyFiles && argument == "--") {
            onlyFiles = true;
        } else if (!onlyFiles && argument.size() > 1 && argument[0] == '-') {
            throw UsageError("unknown option " + Quoted(argument));
        } else {
            files.push_back(argument);
        }
    }
    if (files.empty()) throw UsageError("checksum needs at least one file");
    int code = kExitOk;
    for (const std::string& path : files) {
        try {
            output->out += Hex(tool_files::ChecksumOfFile(path)) + "  " + path + "\n";
        } catch (const FileError& error) {
            output->err += "mkupdate: " + error.File() + ": " + error.what() + "\n";
            code = kExitFailure;
        }
    }
    return code;
}

}  // namespace mkupdate
