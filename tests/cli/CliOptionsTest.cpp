/*
 * Checks how velmora-cli's argument list becomes a CliOptions or a UsageError. Each test passes
 * its words through parse(), looks at which of the two the variant holds, and then reads the
 * fields or the message. No program is started and no picture is opened, so names such as a.jpg
 * need not exist.
 */
#include <gtest/gtest.h>

#include "cli/CliOptions.h"

using namespace velmora;
using namespace velmora::cli;

namespace {
// Takes the vector by value so that a test can write the words as a braced list; the program's own
// name is not among them.
std::variant<CliOptions, UsageError> parse(std::vector<std::string> args) { return parseArguments(args); }
}  // namespace

TEST(CliOptions, DefaultsAndEveryOption) {
    auto parsed = parse({"-o", "out", "a.jpg", "folder"});
    ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
    auto o = std::get<CliOptions>(parsed);
    EXPECT_EQ(o.outputFolder, "out");
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.jpg", "folder"}));
    EXPECT_EQ(o.settings, EnhanceSettings{});
    EXPECT_EQ(o.engine, EngineChoiceOption::automatic);

    // Values come both joined with = and as the next word, and both forms must work. The lone --
    // ends the options, so -odd.jpg is taken as an input in spite of its dash.
    parsed = parse({"--output=out", "-s", "4", "-f", "png", "-q", "0.75", "--denoise", "0", "--sharpen=1",
                    "--no-auto", "--auto-strength", "0.3", "--ai-detail=0.6", "--engine", "lanczos", "--json", "--",
                    "-odd.jpg"});
    ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
    o = std::get<CliOptions>(parsed);
    EXPECT_EQ(o.settings.factor, UpscaleFactor::x4);
    EXPECT_EQ(o.settings.format, ExportFormat::png);
    EXPECT_EQ(o.settings.quality, 0.75);
    EXPECT_EQ(o.settings.denoise, 0);
    EXPECT_EQ(o.settings.sharpen, 1);
    EXPECT_FALSE(o.settings.autoEnhance);
    EXPECT_EQ(o.settings.autoStrength, 0.3);
    EXPECT_EQ(o.settings.aiDetail, 0.6);
    EXPECT_EQ(o.engine, EngineChoiceOption::lanczos);
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"-odd.jpg"}));
    EXPECT_FALSE(o.recursive || o.resume);
    // With no --shard the run is one single shard, which means all the work.
    EXPECT_EQ(o.shard.count, 1u);

    // 2/7 is index 2 of 7; as the index starts at 0, the last valid one here would be 6/7.
    parsed = parse({"-r", "--resume", "--shard", "2/7", "-o", "out", "in"});
    ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
    o = std::get<CliOptions>(parsed);
    EXPECT_TRUE(o.recursive && o.resume);
    EXPECT_EQ(o.shard.index, 2u);
    EXPECT_EQ(o.shard.count, 7u);
}

TEST(CliOptions, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"a.jpg"},                          // no output folder
        {"-o", "out"},                      // no inputs
        {"-o"},                             // missing value
        {"-o", "out", "-s", "3", "a"},      // bad factor
        {"-o", "out", "-s", "2.5", "a"},
        {"-o", "out", "-f", "JPEG", "a"},   // formats are lower case
        {"-o", "out", "-q", "0.2", "a"},    // below 0.5
        {"-o", "out", "-q", "nan", "a"},
        {"-o", "out", "--denoise", "1.5", "a"},
        {"-o", "out", "--ai-detail", "60", "a"},  // a fraction, not a percentage
        {"-o", "out", "--ai-detail=-0.1", "a"},
        {"-o", "out", "--ai-detail", "a"},
        {"-o", "out", "--engine", "gpu", "a"},
        {"-o", "out", "--frobnicate", "a"},
        {"-o", "out", "--json=yes", "a"},
        {"-o", "out", "--shard", "3/3", "a"},  // shards count from 0
        {"-o", "out", "--shard=1", "a"},
        {"-o", "out", "--resume=no", "a"},
    };
    for (const auto& args : cases) {
        auto parsed = parse(args);
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the printed
        // words tell which row it was.
        EXPECT_TRUE(std::holds_alternative<UsageError>(parsed)) << ::testing::PrintToString(args);
    }
}

TEST(CliOptions, AnAiDetailOutOfRangeSaysWhatItTakes) {
    const auto parsed = parse({"-o", "out", "--ai-detail", "60", "a.jpg"});
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    // The whole sentence is compared, with the value as it was typed inside curly quotes, so a
    // change of wording has to be made here too.
    EXPECT_EQ(std::get<UsageError>(parsed).message, "option --ai-detail takes a number from 0 to 1, not \u201C60\u201D");
}

TEST(CliOptions, ModesNeedNoOutput) {
    // Each flag stands alone, without the -o and the input that an ordinary run is refused for
    // lacking.
    for (const char* flag : {"--help", "-h", "--version", "--model-status", "--download-model"}) {
        auto parsed = parse({flag});
        EXPECT_TRUE(std::holds_alternative<CliOptions>(parsed)) << flag;
    }
}
