// velmora-cli: enhances pictures from a terminal with the same engine and
// delivery routine as the desktop application.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <stop_token>
#include <unistd.h>

#include "cli/BatchPlan.h"
#include "cli/BatchProgress.h"
#include "cli/CliOptions.h"
#include "cli/Interrupts.h"
#include "cli/Journal.h"
#include "cli/JsonRecords.h"
#include "cli/ProgressBar.h"
#include "cli/TerminalText.h"
#include "core/EnhanceError.h"
#include "engine/Enhancer.h"
#include "engine/FolderExpansion.h"
#include "engine/ImageLoader.h"
#include "engine/RenderPlan.h"
#include "imaging/Imaging.h"
#include "imaging/codec/ImageDestination.h"
#include "superres/SuperResolution.h"
#include "superres/store/ModelStore.h"
#include "output/Delivery.h"
#include "output/TemporaryFiles.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0"
#endif

using namespace velmora;
using namespace velmora::cli;

namespace {

std::string lastComponent(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// A sub-folder of the output folder, made when a picture goes into it. The
// output folder may be shared: each name below it is made or opened without
// following a link, so that another user's link cannot send copies elsewhere.
// The returned descriptor is the sub-folder itself.
int openSubFolder(const std::filesystem::path& outputFolder, const std::filesystem::path& below) {
    auto fail = [&](const std::string& reason) -> int {
        throw std::runtime_error("the folder \u201C" + (outputFolder / below).string() + "\u201D could not be made: " +
                                 reason);
    };
    int fd = ::open(outputFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    for (const auto& part : below) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(fd);
            return fail(std::strerror(error));
        }
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        struct stat st {};
        const bool link = next < 0 && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        ::close(fd);
        if (next < 0)
            return fail(link ? "it is a symbolic link" : error == ENOTDIR ? "it is not a folder" : std::strerror(error));
        fd = next;
    }
    return fd;
}

struct FolderDescriptor {
    int fd;
    explicit FolderDescriptor(int f) : fd(f) {}
    FolderDescriptor(const FolderDescriptor&) = delete;
    FolderDescriptor& operator=(const FolderDescriptor&) = delete;
    ~FolderDescriptor() { ::close(fd); }
    // The folder by its descriptor: whatever its names are changed to
    // meanwhile, the path leads to this very folder.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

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
    if (const std::string precision = SuperResolution::networkPrecision(); !precision.empty())
        std::cout << "Network precision: " << precision << "\n";
    return 0;
}

// The first Ctrl-C stops the download (its partial file is removed) and ends
// the program with 128 + the signal.
int runDownload(const std::stop_source& stop, const Interrupts& interrupts) {
    ProgressBar bar(isatty(STDERR_FILENO));
    const auto state = SuperResolution::downloadModel([&](double f) { bar.show("Downloading the AI model", f); },
                                                      stop.get_token());
    bar.finish();
    if (interrupts.signal() != 0) {
        std::cerr << "velmora-cli: stopped.\n";
        return interrupts.exitStatus();
    }
    std::cout << "AI model: " << describe(state) << "\n";
    return state.isReady() ? 0 : 1;
}

}  // namespace

namespace {

// What the options settle before the first picture: the engine's
// capabilities, the output folder and the batch to work through.
struct RunPlan {
    CliOptions options;
    EnhanceSettings settings;
    EngineCapabilities caps;
    ExportFormat written = ExportFormat::jpeg;
    BatchPlan batch;
    std::size_t leftOut = 0;  // pictures past a folder's limit
    std::chrono::steady_clock::time_point startedAt;  // the run's time counts from here
};

// The engine's capabilities for these options. Nothing when --engine ai
// asks for a model that is not ready (said on standard error).
std::optional<EngineCapabilities> capabilitiesFor(const CliOptions& options) {
    EngineCapabilities caps;
    caps.preferAI = options.engine != EngineChoiceOption::lanczos;
    caps.modelFactors = SuperResolution::nativeFactors();
    caps.model = SuperResolution::modelState();
    // As the application does on its first start: an installation that
    // carries the model installs it into the store, with no network.
    if (caps.preferAI && std::holds_alternative<ModelState::DownloadNeeded>(caps.model.value) &&
        !caps.modelFactors.empty() && SuperResolution::modelShipped()) {
        std::cerr << "velmora-cli: installing the AI model that came with Velmora into “"
                  << terminalText(ModelStore::standard().folder().string()) << "” (first use only)\n";
        caps.model = SuperResolution::downloadModel();
    }
    if (options.engine == EngineChoiceOption::ai && !caps.model.isReady()) {
        std::cerr << "velmora-cli: the AI model is not ready (" << describe(caps.model)
                  << "); run “velmora-cli --download-model” first\n";
        return std::nullopt;
    }
    return caps;
}

// Settles the run: capabilities, the output folder, the inputs, the journal,
// --resume and --shard. Nothing when the run cannot start (said on standard
// error; the exit status is 1).
std::optional<RunPlan> planRun(const CliOptions& options) {
    RunPlan run{.options = options, .settings = options.settings.clamped()};
    const auto caps = capabilitiesFor(options);
    if (!caps) return std::nullopt;
    run.caps = *caps;

    std::error_code ec;
    std::filesystem::create_directories(options.outputFolder, ec);
    if (ec || !std::filesystem::is_directory(options.outputFolder)) {
        std::cerr << "velmora-cli: the output folder “" << terminalText(options.outputFolder)
                  << "” could not be made: " << (ec ? ec.message() : "it is not a folder") << "\n";
        return std::nullopt;
    }
    // Hidden files a crashed run left there (old, locked by nobody) go first.
    TemporaryFiles::removeStale(options.outputFolder);
    run.startedAt = std::chrono::steady_clock::now();

    // The copies' folder is never read as input, also where it lies inside
    // a folder that is walked.
    const auto listing = FolderExpansion::expandWithLayout(
        options.inputs, options.recursive ? FolderExpansion::Walk::everyFolder : FolderExpansion::Walk::ownPictures,
        {options.outputFolder});
    if (listing.files.empty()) {
        std::cerr << "velmora-cli: no pictures found in the given folders\n";
        return std::nullopt;
    }
    for (const auto& crowded : listing.crowdedFolders) {
        run.leftOut += crowded.left;
        std::cerr << "velmora-cli: “" << terminalText(crowded.folder) << "” holds "
                  << FolderExpansion::folderLimit + crowded.left << " pictures; only the first "
                  << FolderExpansion::folderLimit << " are taken and " << crowded.left << " are left out\n";
    }
    run.written = Delivery::effectiveFormat(run.settings.format);
    run.batch = planBatch(listing.files, {options.shard, options.resume, options.recursive, options.outputFolder},
                          run.settings, run.caps, run.written);
    const BatchPlan& plan = run.batch;
    if (!plan.journalError.empty()) {
        std::cerr << "velmora-cli: " << terminalText(plan.journalError) << "\n";
        return std::nullopt;
    }
    if (plan.damagedLines > 0)
        std::cerr << "velmora-cli: the journal in “" << terminalText(options.outputFolder) << "” has " << plan.damagedLines
                  << (plan.damagedLines == 1 ? " damaged line" : " damaged lines") << " (from line "
                  << plan.firstDamagedLine << "); the pictures named there are done again\n";
    if (plan.skipped > 0 && !options.json)
        std::cerr << "velmora-cli: " << plan.skipped << " of " << plan.files.size()
                  << " pictures are already done and are skipped\n";
    return run;
}

// Works through a planned batch picture by picture and reports it.
class BatchRun {
public:
    BatchRun(const RunPlan& run, std::stop_source& stop)
        : run_(run),
          options_(run.options),
          stop_(stop),
          bar_(!options_.json && isatty(STDERR_FILENO)),
          journal_((std::filesystem::path(options_.outputFolder) / journalFileName).string()),
          progress_(run.batch.files.size()),
          skipped_(int(run.batch.skipped)) {
        journal_.readFrom(run.batch.journalBytes);
        for (size_t i = 0; i < run.batch.skipped; ++i) progress_.skipped();
    }

    // The exit status.
    int runAll(const Interrupts& interrupts) {
        for (const auto& file : run_.batch.files) {
            if (stop_.stop_requested()) break;
            if (!takeOne(file)) break;
        }
        bar_.finish();
        const BatchSummary summary{saved_, skipped_, failures_, interrupts.signal() != 0, now(), int(run_.leftOut)};
        if (options_.json)
            records_.write(nlohmann::ordered_json::parse(summaryLine(summary)));
        else if (run_.batch.files.size() > 1)
            std::cout << summaryText(summary) << "\n";
        if (interrupts.signal() != 0) return interrupts.exitStatus();
        return failures_ == 0 && !journalFailed_ && run_.leftOut == 0 ? 0 : 1;
    }

private:
    double now() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - run_.startedAt).count();
    }

    void journalFailure(const std::exception& e) {
        if (!journalFailed_) std::cerr << "velmora-cli: " << terminalText(e.what()) << "\n";
        journalFailed_ = true;
    }

    // Another run resuming into the same folder may have done or started
    // this picture since the journal was read: it is left to that run.
    bool takenElsewhere(const PlannedPicture& file) {
        if (file.finished || !run_.batch.finished || journalFailed_) return false;
        try {
            const auto stamp = stampOf(file.found.path);
            return !journal_.claim(file.input, file.found.relative, [&](const JournalEntry& e) {
                return stamp && run_.batch.finished->shows(e, file.input, file.found.relative, *stamp);
            });
        } catch (const std::exception& e) {
            journalFailure(e);
        }
        return false;
    }

    // One picture, skipped, saved or failed; false when the run stops.
    bool takeOne(const PlannedPicture& file) {
        nlohmann::ordered_json record;
        putName(record, "input", file.found.path);
        if (takenElsewhere(file)) {
            progress_.skipped();
            ++skipped_;
            if (options_.json) {
                record["skipped"] = true;
                records_.write(record);
            }
            return true;
        }
        if (file.finished) {
            if (options_.json) {
                putName(record, "output", (std::filesystem::path(options_.outputFolder) / file.finished->output).string());
                record["skipped"] = true;
                records_.write(record);
            }
            return true;
        }
        try {
            enhance(file, record);
        } catch (const std::exception& e) {
            bar_.clear();
            const auto* error = dynamic_cast<const EnhanceError*>(&e);
            if (error && error->kind() == EnhanceError::Kind::cancelled) {
                std::cerr << "velmora-cli: stopped.\n";
                return false;
            }
            progress_.finished(false, 0, EngineKind::none, 0);
            ++failures_;
            record["error"] = e.what();
            if (!options_.json)
                std::cerr << "velmora-cli: " << terminalText(file.found.path) << ": " << terminalText(e.what()) << "\n";
        }
        if (options_.json && (record.contains("output") || record.contains("error"))) records_.write(record);
        return true;
    }

    // Reads, renders and delivers one picture, journals it and fills its
    // record; throws what fails.
    void enhance(const PlannedPicture& file, nlohmann::ordered_json& record) {
        const std::string name =
            terminalText(options_.recursive ? file.found.relative : lastComponent(file.found.path));
        bar_.show(progress_.line(0, now()), progress_.fraction(0));
        // FIFOs, sockets and devices are refused before anything opens
        // them: opening a FIFO would wait for a writer.
        struct stat info {};
        if (::stat(file.found.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            throw std::runtime_error("\u201C" + lastComponent(file.found.path) + "\u201D is not a picture file.");
        const double pictureStart = now();
        const auto stamp = stampOf(file.found.path);
        const auto source = ImageLoader::load(file.found.path);
        const RenderPlan expected =
            planRender(source.size, source.hasAlpha, run_.settings, run_.caps, {.reader = NoteReader::commandLine});
        progress_.started(name, double(expected.plan.output.width) * double(expected.plan.output.height),
                          expected.engine, now());
        // With --engine ai a picture the model would not enlarge fails
        // with its reason instead of taking the Lanczos path.
        auto result = Enhancer::shared().render(
            source, run_.settings, run_.caps, SizeLimits::standard(),
            [&](double f) { bar_.show(progress_.line(f, now()), progress_.fraction(f)); }, stop_.get_token(),
            {.requireModel = options_.engine == EngineChoiceOption::ai, .noteReader = NoteReader::commandLine});
        if (stop_.stop_requested()) throw EnhanceError::cancelled();
        const auto below = options_.recursive ? std::filesystem::path(file.found.relative).parent_path()
                                              : std::filesystem::path();
        const auto folder = std::filesystem::path(options_.outputFolder) / below;
        std::optional<FolderDescriptor> subFolder;
        if (!below.empty()) subFolder.emplace(openSubFolder(options_.outputFolder, below));
        DeliveryOptions delivery;
        delivery.stop = stop_.get_token();
        const auto delivered = Delivery::deliver(result.image, source.url, source.properties, run_.settings,
                                                 subFolder ? subFolder->path() : folder.string(), delivery);
        const auto output = subFolder ? (folder / std::filesystem::path(delivered).filename()).string() : delivered;
        const auto copy = copyIdentityOf(delivered);
        // The whole time of the picture: reading, rendering and writing
        // until the copy is there under its name.
        const double seconds = now() - pictureStart;
        ++saved_;
        progress_.finished(true, double(result.plan.output.width) * double(result.plan.output.height), result.engine,
                           seconds);
        bar_.clear();
        // Recorded once the copy is in place under its name; a stop
        // before this point leaves neither the copy nor its entry.
        // A picture saved but not recorded counts as failed: a later
        // --resume does it again.
        if (stamp) {
            try {
                JournalEntry entry{file.found.relative,
                                   file.input,
                                   *stamp,
                                   result.plan.input,
                                   source.hasAlpha,
                                   settingsDigest(run_.settings, result.engine, run_.written),
                                   result.engine,
                                   (below / lastComponent(output)).string(),
                                   copy ? copy->stamp.bytes : 0,
                                   result.engineNote,
                                   copy ? copy->inode : 0,
                                   copy ? copy->stamp.modifiedNs : 0};
                journal_.append(entry);
            } catch (const std::exception& e) {
                journalFailure(e);
                ++failures_;
            }
        }
        putName(record, "output", output);
        record["inputSize"] = {{"width", result.plan.input.width}, {"height", result.plan.input.height}};
        record["outputSize"] = {{"width", result.plan.output.width}, {"height", result.plan.output.height}};
        record["effectiveScale"] = result.plan.effectiveScale;
        record["limited"] = result.plan.limited;
        record["engine"] = engineName(result.engine);
        if (result.engine == EngineKind::superResolution) record["aiDetail"] = run_.settings.aiDetail;
        record["engineNote"] = result.engineNote;
        record["seconds"] = seconds;
        record["renderSeconds"] = result.seconds;
        if (!options_.json)
            std::cout << name << " → " << terminalText(output) << " (" << result.plan.output.text() << ", "
                      << result.engineNote << ")\n";
    }

    const RunPlan& run_;
    const CliOptions& options_;
    std::stop_source& stop_;
    ProgressBar bar_;
    RecordWriter records_;
    JournalWriter journal_;
    BatchProgress progress_;
    int saved_ = 0;
    int failures_ = 0;
    int skipped_ = 0;
    bool journalFailed_ = false;
};

int run(int argc, char** argv, std::stop_source& stop, const Interrupts& interrupts) {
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
    if (options.downloadModel) return runDownload(stop, interrupts);

    Imaging::initialize();
    const auto plan = planRun(options);
    if (!plan) return 1;
    return BatchRun(*plan, stop).runAll(interrupts);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves the signals to
    // the watcher.
    std::stop_source stop;
    Interrupts interrupts(stop);
    const int status = run(argc, argv, stop, interrupts);
    // A stopped HEIC encode may still run on its own thread; the process
    // ends without the static destructors its library still needs.
    if (ImageDestination::encodersRunning() > 0) {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
