// velmora-cli started by a test: the shared launcher (support/ChildProgram.h)
// with this build's program.
#pragma once

#include <string>
#include <vector>

#include "support/ChildProgram.h"

namespace velmora::clitest {

using support::ChildOptions;
using support::Finished;

class CliChild : public support::ChildProgram {
public:
    explicit CliChild(const std::vector<std::string>& args, const ChildOptions& options = {})
        : ChildProgram(VELMORA_CLI, args, options) {}
};

// Runs velmora-cli to its end, standard error with standard output.
inline Finished runCli(const std::vector<std::string>& args) { return support::runProgram(VELMORA_CLI, args); }

}  // namespace velmora::clitest
