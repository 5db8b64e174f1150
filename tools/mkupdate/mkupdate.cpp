// mkupdate: the release engineer's command for updater files (see mkupdate --help).
#include <vector>
#include <string>

#include "tools/mkupdate/command_line.h"
#include "tools/mkupdate/run_mkupdate.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    if (!GetUtf8Arguments(argc, argv, &arguments)) {
        WriteStandardError("mkupdate: the command line holds text that is not valid Unicode\n");
        return kExitUsage;
    }
    CommandOutput output;
    output.progress = WriteStandardError;
    if (StandardErrorIsTerminal()) output.meter = WriteStandardError;
    int code = RunMkupdate(arguments, &output);
    WriteStandardOutput(output.out);
    WriteStandardError(output.err);
    return code;
}
