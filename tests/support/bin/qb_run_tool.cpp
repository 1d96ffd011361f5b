// Runs one tool through run_tool_output and prints how it ended. Tests start
// this as a stand-in for the application, to kill it at will.
#include <cstdio>

#include "core/tools/tool_runner.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    qb::tools::ToolCommand command;
    command.program = argv[1];
    for (int i = 2; i < argc; ++i) command.args.emplace_back(argv[i]);
    auto output = qb::tools::run_tool_output(command);
    if (!output) {
        std::fprintf(stderr, "%s\n", output.error().c_str());
        return 1;
    }
    std::printf("%s\n", qb::tools::describe_exit(*output).c_str());
    return 0;
}
