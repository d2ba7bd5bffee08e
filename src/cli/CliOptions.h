// Command-line options of velmora-cli and their parsing. Parsing never exits
// the process: a usage error comes back as text for the caller to print.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/Shard.h"
#include "core/EnhanceSettings.h"

namespace velmora::cli {

enum class EngineChoiceOption { automatic, lanczos, ai };

struct CliOptions {
    std::vector<std::string> inputs;
    std::string outputFolder;
    EnhanceSettings settings;
    EngineChoiceOption engine = EngineChoiceOption::automatic;
    bool json = false;
    // Sub-folders are walked and their layout kept under the output folder.
    bool recursive = false;
    // Pictures the journal shows as finished are skipped.
    bool resume = false;
    Shard shard;
    bool help = false;
    bool version = false;
    bool modelStatus = false;
    bool downloadModel = false;
};

struct UsageError {
    std::string message;
};

std::variant<CliOptions, UsageError> parseArguments(const std::vector<std::string>& args);

std::string usageText();

}  // namespace velmora::cli
