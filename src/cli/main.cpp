// velmora-cli: enhances pictures from a terminal with the same engine and
// delivery routine as the desktop application.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <stop_token>
#include <thread>
#include <unistd.h>

#include "cli/CliOptions.h"
#include "cli/Interrupts.h"
#include "cli/JsonRecords.h"
#include "cli/ProgressBar.h"
#include "cli/TerminalText.h"
#include "core/EngineSelector.h"
#include "core/EnhanceError.h"
#include "core/SizeMath.h"
#include "engine/Enhancer.h"
#include "engine/FolderExpansion.h"
#include "engine/ImageLoader.h"
#include "imaging/Imaging.h"
#include "model/SuperResolution.h"
#include "model/store/ModelStore.h"
#include "output/Delivery.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0"
#endif

using namespace velmora;
using namespace velmora::cli;

namespace {

std::string lastComponent(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// The engine as --engine names it: "ai", "lanczos", or "none" for clean-up only.
std::string engineName(EngineKind engine) {
    switch (engine) {
    case EngineKind::superResolution: return "ai";
    case EngineKind::coreImage: return "lanczos";
    case EngineKind::none: break;
    }
    return "none";
}

std::string describe(const ModelState& state) {
    struct {
        std::string operator()(const ModelState::Ready&) const { return "ready"; }
        std::string operator()(const ModelState::DownloadNeeded&) const {
            return ModelStore::standard().isDamaged() ? "damaged, will be downloaded again" : "not downloaded";
        }
        std::string operator()(const ModelState::Downloading& d) const {
            return "downloading (" + std::to_string(int(d.progress * 100 + 0.5)) + "%)";
        }
        std::string operator()(const ModelState::Unsupported&) const { return "not available on this device"; }
        std::string operator()(const ModelState::Failed& f) const { return "failed: " + f.message; }
    } visitor;
    return std::visit(visitor, state.value);
}

int runModelStatus() {
    std::cout << "AI model: " << describe(SuperResolution::modelState()) << "\n";
    return 0;
}

int runDownload() {
    ProgressBar bar(isatty(STDERR_FILENO));
    const auto state = SuperResolution::downloadModel([&](double f) { bar.show("Downloading the AI model", f); });
    bar.finish();
    std::cout << "AI model: " << describe(state) << "\n";
    return state.isReady() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves the signals to
    // the watcher.
    std::stop_source stop;
    Interrupts interrupts(stop);
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = parseArguments(args);
    if (auto* usage = std::get_if<UsageError>(&parsed)) {
        std::cerr << "velmora-cli: " << terminalText(usage->message) << "\nTry “velmora-cli --help”.\n";
        return 2;
    }
    const auto options = std::get<CliOptions>(parsed);
    if (options.help) {
        std::cout << usageText();
        return 0;
    }
    if (options.version) {
        std::cout << "velmora-cli " << VELMORA_VERSION << "\n";
        return 0;
    }
    if (options.modelStatus) return runModelStatus();
    if (options.downloadModel) return runDownload();

    Imaging::initialize();

    EngineCapabilities caps;
    caps.preferAI = options.engine != EngineChoiceOption::lanczos;
    caps.modelFactors = SuperResolution::nativeFactors();
    caps.model = SuperResolution::modelState();
    if (options.engine == EngineChoiceOption::ai && !caps.model.isReady()) {
        std::cerr << "velmora-cli: the AI model is not ready (" << describe(caps.model)
                  << "); run “velmora-cli --download-model” first\n";
        return 1;
    }

    {
        std::error_code ec;
        std::filesystem::create_directories(options.outputFolder, ec);
        if (ec || !std::filesystem::is_directory(options.outputFolder)) {
            std::cerr << "velmora-cli: the output folder “" << terminalText(options.outputFolder)
                      << "” could not be made: " << (ec ? ec.message() : "it is not a folder") << "\n";
            return 1;
        }
    }

    const auto settings = options.settings.clamped();
    const auto files = FolderExpansion::expand(options.inputs);
    if (files.empty()) {
        std::cerr << "velmora-cli: no pictures found in the given folders\n";
        return 1;
    }

    ProgressBar bar(!options.json && isatty(STDERR_FILENO));
    RecordWriter records;
    int failures = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (stop.stop_requested()) break;
        const auto& file = files[i];
        const std::string name = lastComponent(file);
        const std::string label =
            "[" + std::to_string(i + 1) + "/" + std::to_string(files.size()) + "] " + terminalText(name);
        nlohmann::ordered_json record;
        putName(record, "input", file);
        try {
            bar.show(label, 0);
            // FIFOs, sockets and devices are refused before anything opens
            // them: opening a FIFO would wait for a writer.
            struct stat info {};
            if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
                throw std::runtime_error("\u201C" + name + "\u201D is not a picture file.");
            const auto source = ImageLoader::load(file);
            // With --engine ai a picture the model would not enlarge fails
            // with its reason instead of taking the Lanczos path.
            auto result = Enhancer::shared().render(source, settings, caps, SizeLimits::standard(),
                                                    [&](double f) { bar.show(label, f); }, stop.get_token(),
                                                    {.requireModel = options.engine == EngineChoiceOption::ai});
            if (stop.stop_requested()) throw EnhanceError::cancelled();
            DeliveryOptions delivery;
            delivery.stop = stop.get_token();
            const auto saved =
                Delivery::deliver(result.image, source.url, source.properties, settings, options.outputFolder, delivery);
            bar.clear();
            putName(record, "output", saved);
            record["inputSize"] = {{"width", result.plan.input.width}, {"height", result.plan.input.height}};
            record["outputSize"] = {{"width", result.plan.output.width}, {"height", result.plan.output.height}};
            record["effectiveScale"] = result.plan.effectiveScale;
            record["limited"] = result.plan.limited;
            record["engine"] = engineName(result.engine);
            record["engineNote"] = result.engineNote;
            record["seconds"] = result.seconds;
            if (!options.json)
                std::cout << terminalText(name) << " → " << terminalText(saved) << " (" << result.plan.output.text()
                          << ", " << result.engineNote << ")\n";
        } catch (const EnhanceError& e) {
            bar.clear();
            if (e.kind() == EnhanceError::Kind::cancelled) {
                std::cerr << "velmora-cli: stopped.\n";
                break;
            }
            ++failures;
            record["error"] = e.message();
            if (!options.json) std::cerr << "velmora-cli: " << terminalText(file) << ": " << terminalText(e.message()) << "\n";
        } catch (const std::exception& e) {
            bar.clear();
            ++failures;
            record["error"] = e.what();
            if (!options.json) std::cerr << "velmora-cli: " << terminalText(file) << ": " << terminalText(e.what()) << "\n";
        }
        if (options.json && (record.contains("output") || record.contains("error"))) records.write(record);
    }
    bar.finish();
    if (interrupts.signal() != 0) return interrupts.exitStatus();
    return failures == 0 ? 0 : 1;
}
