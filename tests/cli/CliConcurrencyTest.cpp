// Eight velmora-cli processes started at the same moment, all saving the same
// pictures into one folder: every copy must land under its own first-free
// name, whole, with nothing overwritten and nothing hidden left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <vips/vips8>

#include "CliChild.h"
#include "imaging/Imaging.h"
#include "support/TempFolder.h"
#include "support/FileBytes.h"

namespace fs = std::filesystem;

namespace {

constexpr int processCount = 8;

using velmora::support::readFile;

using velmora::clitest::CliChild;

struct Child {
    std::unique_ptr<CliChild> process;
    int status = -1;  // see support/ChildProgram.h
    fs::path log;
};

// Starts every process first and holds each one on a pipe before it becomes
// velmora-cli; closing the pipe lets them all start at once. Standard output
// and error go to the process's log.
std::vector<Child> startTogether(const std::vector<std::vector<std::string>>& args, const fs::path& logDir) {
    int gate[2];
    if (::pipe(gate) != 0) return {};
    std::vector<Child> children(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        children[i].log = logDir / ("process-" + std::to_string(i + 1) + ".log");
        auto options = velmora::clitest::ChildOptions::errorsTo(children[i].log, true);
        options.inChild = [&gate] {
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) > 0) {
            }
            return true;
        };
        children[i].process = std::make_unique<CliChild>(args[i], options);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // the start signal
    return children;
}

// Waits for every process, killing those still running after `limit`.
void waitForAll(std::vector<Child>& children, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto& c : children) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        c.status = c.process->wait(std::max(left, std::chrono::milliseconds(1)));
    }
}

class CliConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        velmora::Imaging::initialize();
        dir_ = folder_.path();
        fs::create_directories(dir_ / "logs");
        // An empty model store: every process takes the Lanczos path.
        setenv("VELMORA_MODEL_DIR", (dir_ / "models").c_str(), 1);
    }

    fs::path photo(const std::string& name, int w, int h, int blue) {
        vips::VImage xy = vips::VImage::xyz(w, h);
        vips::VImage rgb =
            (xy[0] * 255 / w).bandjoin(xy[1] * 255 / h).bandjoin(xy[0] * 0 + blue).cast(VIPS_FORMAT_UCHAR);
        const auto path = dir_ / name;
        rgb.write_to_file(path.c_str());
        return path;
    }

    velmora::support::TempFolder folder_{"velmora-cli-concurrency"};
    fs::path dir_;
};

}  // namespace

TEST_F(CliConcurrency, EightProcessesSavingTheSamePicturesTakeEveryNameOnce) {
    struct Source {
        fs::path path;
        std::string stem;  // of the output names
        int width, height;
    };
    const std::vector<Source> sources = {
        {photo("harbour.jpg", 96, 64, 40), "harbour-enhanced-2x", 192, 128},
        {photo("portrait.png", 48, 72, 160), "portrait-enhanced-2x", 96, 144},
        {photo("two words.jpg", 50, 50, 220), "two words-enhanced-2x", 100, 100},
    };
    std::map<fs::path, std::string> original;
    for (const auto& s : sources) original[s.path] = readFile(s.path);

    // The folder does not exist yet: the processes also race to make it.
    const fs::path out = dir_ / "shared out";
    std::vector<std::vector<std::string>> argvs;
    for (int i = 0; i < processCount; ++i) {
        std::vector<std::string> argv = {"--engine", "lanczos", "--json", "-o", out.string()};
        // Half of them take the pictures in the opposite order.
        for (size_t k = 0; k < sources.size(); ++k)
            argv.push_back(sources[i % 2 ? sources.size() - 1 - k : k].path.string());
        argvs.push_back(argv);
    }
    auto children = startTogether(argvs, dir_ / "logs");
    ASSERT_EQ(children.size(), size_t(processCount));
    waitForAll(children, std::chrono::seconds(240));

    // Every process succeeded and reported one output per picture; no name
    // was reported twice.
    std::multiset<std::string> reported;
    for (const auto& c : children) {
        const std::string log = readFile(c.log);
        EXPECT_EQ(c.status, 0) << log;
        std::istringstream lines(log);
        size_t outputs = 0;
        for (std::string line; std::getline(lines, line);) {
            const auto record = nlohmann::json::parse(line, nullptr, false);
            if (record.is_object() && record.contains("output")) {
                reported.insert(fs::path(record["output"].get<std::string>()).filename().string());
                ++outputs;
            }
        }
        EXPECT_EQ(outputs, sources.size()) << log;
    }

    std::set<std::string> expected;
    for (const auto& s : sources) {
        expected.insert(s.stem + ".jpg");
        for (int n = 2; n <= processCount; ++n) expected.insert(s.stem + " " + std::to_string(n) + ".jpg");
    }
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(out)) found.insert(e.path().filename().string());
    // Exactly these: nothing hidden left but the run journal, nothing missing.
    EXPECT_EQ(found.erase(".velmora-journal.jsonl"), 1u);
    EXPECT_EQ(found, expected);
    // Every process recorded each of its copies in the one journal, whole.
    std::istringstream journal(readFile(out / ".velmora-journal.jsonl"));
    std::multiset<std::string> recorded;
    for (std::string line; std::getline(journal, line);) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(entry.is_object() && entry.contains("output")) << line;
        recorded.insert(entry["output"].get<std::string>());
    }
    EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()), expected);
    EXPECT_EQ(recorded.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()), expected);
    EXPECT_EQ(reported.size(), expected.size());

    // Each copy is a whole picture of the right size; all copies of one source
    // are the same file, so none was written over or mixed with another.
    for (const auto& s : sources) {
        std::string first;
        for (int n = 1; n <= processCount; ++n) {
            const fs::path file = out / (n == 1 ? s.stem + ".jpg" : s.stem + " " + std::to_string(n) + ".jpg");
            if (!fs::exists(file)) continue;  // already reported above
            SCOPED_TRACE(file.string());
            try {
                vips::VImage saved =
                    vips::VImage::new_from_file(file.c_str(), vips::VImage::option()->set("fail", true));
                EXPECT_EQ(saved.width(), s.width);
                EXPECT_EQ(saved.height(), s.height);
                (void)saved.avg();  // decodes every pixel
            } catch (const vips::VError& e) {
                ADD_FAILURE() << "not a whole picture: " << e.what();
            }
            const std::string bytes = readFile(file);
            if (first.empty()) first = bytes;
            EXPECT_TRUE(bytes == first) << "differs from the first copy";
        }
    }

    for (const auto& [path, bytes] : original) EXPECT_TRUE(readFile(path) == bytes) << path << " was changed";
}
