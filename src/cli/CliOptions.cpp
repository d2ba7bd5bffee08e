/*
 * Turns the argument list into a CliOptions, or into the message for the first mistake met, and
 * holds the help text. parseArguments goes through the arguments once, left to right, with two
 * local helpers that fetch an option's value and check its range. The limits it enforces, those in
 * its messages and those in the help text all come from SettingRanges. What a run must have is
 * checked after the loop, since options may come in any order.
 */
#include "cli/CliOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora::cli {

namespace {

// Accepts the text only when strtod uses all of it: "0.5" passes, "0.5x" stops short of the end.
// errno is cleared first because strtod sets it on overflow but does not reset it, so an older
// error would refuse good input.
std::optional<double> parseNumber(const std::string& text) {
    // On an empty text strtod stops at the start, which is also the end, so without this test it
    // would pass as 0.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // strtod reads "inf" and "nan" without an error. A NaN let through here would also pass the
    // range check in number, as both of its comparisons are false for NaN.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// %g drops trailing zeros and keeps six significant digits, so 1.0 prints as "1" and 0.35 as
// "0.35".
std::string parseNumberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// "0 to 1"
std::string rangeText(const SettingRange& range) {
    return parseNumberText(range.low) + " to " + parseNumberText(range.high);
}

// "(default 0.35)"
std::string defaultText(const SettingRange& range) { return "(default " + parseNumberText(range.fallback) + ")"; }

}  // namespace

// Only the numeric ranges and their defaults follow SettingRanges. The choices for scale, format
// and engine are written out by hand and have to change together with parseArguments.
std::string usageText() {
    return "Usage: velmora-cli [options] [--] INPUT...\n"
           "Enhances pictures and saves the copies into a folder; originals are never changed.\n"
           "INPUT is a picture file or a folder (its own pictures, at most 1,000, hidden files\n"
           "skipped; the output folder and anything in it are never taken).\n"
           "Everything after -- is an INPUT, also names that begin with '-'.\n"
           "\n"
           "  -o, --output DIR        folder to save into (required)\n"
           "  -s, --scale 1|2|4       enlargement (default 2)\n"
           "  -f, --format jpeg|heic|png  output format (default jpeg)\n"
           "  -q, --quality Q         lossy quality, " + rangeText(SettingRanges::quality) + " " +
           defaultText(SettingRanges::quality) + "\n"
           "      --denoise N         noise reduction, " + rangeText(SettingRanges::denoise) + " " +
           defaultText(SettingRanges::denoise) + "\n"
           "      --sharpen N         sharpening, " + rangeText(SettingRanges::sharpen) + " " +
           defaultText(SettingRanges::sharpen) + "\n"
           "      --auto, --no-auto   automatic light and colour (default on)\n"
           "      --auto-strength N   how much of it, " + rangeText(SettingRanges::autoStrength) + " " +
           defaultText(SettingRanges::autoStrength) + "\n"
           "      --ai-detail N       how much of the AI model's look to keep, " + rangeText(SettingRanges::aiDetail) + ";\n"
           "                          less keeps more of the photo's own texture\n"
           "                          " + defaultText(SettingRanges::aiDetail) + "\n"
           "      --engine auto|lanczos|ai  auto uses the AI model when it is ready;\n"
           "                          ai fails when it is not, and fails each\n"
           "                          picture it cannot take (default auto)\n"
           "  -r, --recursive         walk sub-folders too (at most 1,000 pictures each)\n"
           "                          and keep their layout under the output folder\n"
           "      --resume            skip pictures the output folder's journal shows done\n"
           "                          with these settings, their copies still in place\n"
           "      --shard K/N         take shard K (0 to N-1) of N: N runs given the same\n"
           "                          inputs share the work, each picture done once\n"
           "      --json              one JSON object per picture on standard output,\n"
           "                          then a summary object\n"
           "      --model-status      print the AI model's state and exit\n"
           "      --download-model    fetch the AI model if needed and exit\n"
           "  -h, --help              show this help\n"
           "      --version           show the version\n"
           "\n"
           "Exit status: 0 when every picture was saved, 1 when some failed or were left out\n"
           "(a folder past 1,000 pictures), 2 for a usage error.\n";
}

// A repeated option keeps its last value, since each branch overwrites its field, while inputs add
// up in the order given.
std::variant<CliOptions, UsageError> parseArguments(const std::vector<std::string>& args) {
    CliOptions o;
    bool onlyInputs = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // An empty argument and a lone "-" count as inputs. Inputs and options may be mixed until
        // "--" is met.
        if (onlyInputs || arg.empty() || arg[0] != '-' || arg == "-") {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
            continue;
        }
        // --name=value
        std::optional<std::string> inlineValue;
        // Splits at the first '=', so "--output=a=b" gives the value "a=b". arg is cut down to the
        // bare name for the comparisons below. Short options are not split: "-q=1" ends as an
        // unknown option.
        if (arg.rfind("--", 0) == 0) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        // An empty inline value counts as given: "--output=" is accepted here and, unless a later
        // option names a folder, reported as missing after the loop.
        auto value = [&](std::string& out) -> std::optional<UsageError> {
            if (inlineValue) {
                out = *inlineValue;
                return std::nullopt;
            }
            if (i + 1 >= args.size()) return UsageError{"option " + arg + " needs a value"};
            // Advances the loop's own index, captured by reference, so the value is not read again
            // as an argument. It is taken whatever it starts with, which lets the -1 of "--sharpen
            // -1" reach the range check.
            out = args[++i];
            return std::nullopt;
        };
        // Both ends of the range are allowed. out is written only after the check, so a refused
        // number never reaches the settings.
        auto number = [&](double& out, const SettingRange& range) -> std::optional<UsageError> {
            std::string text;
            if (auto e = value(text)) return e;
            auto v = parseNumber(text);
            if (!v || *v < range.low || *v > range.high)
                return UsageError{"option " + arg + " takes a number from " + rangeText(range) + ", not “" + text + "”"};
            out = *v;
            return std::nullopt;
        };
        std::string text;
        std::optional<UsageError> error;
        if (arg == "-o" || arg == "--output") {
            error = value(o.outputFolder);
        } else if (arg == "-s" || arg == "--scale") {
            // value returns an empty optional on success, so this branch runs only when text has
            // been filled.
            if (!(error = value(text))) {
                auto f = parseNumber(text);
                // The whole && chain is the condition of the ?:. "2" and "2.0" both give 2, while
                // "2.5" fails the floor test. The bound of 16 keeps the integer cast defined for
                // input such as "1e300".
                auto factor = f && *f == std::floor(*f) && std::fabs(*f) < 16 ? upscaleFactorFromInt(std::int64_t(*f))
                                                                              : std::nullopt;
                if (!factor) error = UsageError{"option " + arg + " takes 1, 2 or 4, not “" + text + "”"};
                else o.settings.factor = *factor;
            }
        } else if (arg == "-f" || arg == "--format") {
            if (!(error = value(text))) {
                auto format = exportFormatFromRaw(text);
                if (!format) error = UsageError{"option " + arg + " takes jpeg, heic or png, not “" + text + "”"};
                else o.settings.format = *format;
            }
        } else if (arg == "-q" || arg == "--quality") {
            error = number(o.settings.quality, SettingRanges::quality);
        } else if (arg == "--denoise") {
            error = number(o.settings.denoise, SettingRanges::denoise);
        } else if (arg == "--sharpen") {
            error = number(o.settings.sharpen, SettingRanges::sharpen);
        } else if (arg == "--auto-strength") {
            error = number(o.settings.autoStrength, SettingRanges::autoStrength);
        } else if (arg == "--ai-detail") {
            error = number(o.settings.aiDetail, SettingRanges::aiDetail);
        } else if (arg == "--auto") {
            o.settings.autoEnhance = true;
        } else if (arg == "--no-auto") {
            o.settings.autoEnhance = false;
        } else if (arg == "--engine") {
            if (!(error = value(text))) {
                // Records the wish only; whether the model is ready is not looked at here.
                if (text == "auto") o.engine = EngineChoiceOption::automatic;
                else if (text == "lanczos") o.engine = EngineChoiceOption::lanczos;
                else if (text == "ai") o.engine = EngineChoiceOption::ai;
                else error = UsageError{"option --engine takes auto, lanczos or ai, not “" + text + "”"};
            }
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "-r" || arg == "--recursive") {
            o.recursive = true;
        } else if (arg == "--resume") {
            o.resume = true;
        } else if (arg == "--shard") {
            if (!(error = value(text))) {
                if (auto shard = Shard::parse(text)) o.shard = *shard;
                else error = UsageError{"option --shard takes K/N with 0 ≤ K < N, not “" + text + "”"};
            }
        } else if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--model-status") {
            o.modelStatus = true;
        } else if (arg == "--download-model") {
            o.downloadModel = true;
        } else {
            error = UsageError{"unknown option " + arg};
        }
        // Runs after the branches, so a flag may already be set, but the error returned below
        // discards o. A new long option without a value has to be added to this list, or
        // "--name=x" would be accepted and its x ignored.
        if (!error && inlineValue && (arg == "--auto" || arg == "--no-auto" || arg == "--json" || arg == "--help" ||
                                      arg == "--recursive" || arg == "--resume" ||
                                      arg == "--version" || arg == "--model-status" || arg == "--download-model"))
            error = UsageError{"option " + arg + " takes no value"};
        if (error) return *error;
    }
    // These requests need neither a folder nor inputs, so they return before both checks. Mistakes
    // in the arguments still come first: "--help --bogus" is a usage error.
    if (o.help || o.version || o.modelStatus || o.downloadModel) return o;
    if (o.outputFolder.empty()) return UsageError{"the output folder is missing (-o DIR)"};
    if (o.inputs.empty()) return UsageError{"no pictures or folders given"};
    return o;
}

}  // namespace velmora::cli
