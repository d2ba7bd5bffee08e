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
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <vips/vips8>

#include "imaging/Imaging.h"
#include "support/TempFolder.h"
#include "support/FileBytes.h"

namespace fs = std::filesystem;

namespace {

constexpr int processCount = 8;

using velmora::support::readFile;

struct Child {
    pid_t pid = -1;
    int status = -1;  // exit status, or -1 when killed or never started
    fs::path log;
};

// Forks every process first and holds each one on a pipe; closing the pipe
// lets them all exec at once. Only async-signal-safe calls happen between
// fork and exec (the test process runs libvips' threads).
std::vector<Child> startTogether(const std::vector<std::vector<std::string>>& argvs, const fs::path& logDir) {
    int gate[2];
    if (::pipe(gate) != 0) return {};
    std::vector<Child> children(argvs.size());
    for (size_t i = 0; i < argvs.size(); ++i) {
        children[i].log = logDir / ("process-" + std::to_string(i + 1) + ".log");
        std::vector<char*> argv;
        for (const auto& a : argvs[i]) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int logFd = ::open(children[i].log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) > 0) {
            }
            if (logFd >= 0) {
                ::dup2(logFd, STDOUT_FILENO);
                ::dup2(logFd, STDERR_FILENO);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (logFd >= 0) ::close(logFd);
        children[i].pid = pid;
    }
    ::close(gate[0]);
    ::close(gate[1]);  // the start signal
    return children;
}

// Waits for every child, killing those still running after the deadline.
void waitForAll(std::vector<Child>& children, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t left = 0;
    for (const auto& c : children) left += c.pid > 0 ? 1 : 0;
    while (left > 0) {
        for (auto& c : children) {
            if (c.pid <= 0) continue;
            int status = 0;
            const pid_t done = ::waitpid(c.pid, &status, WNOHANG);
            if (done == 0 && std::chrono::steady_clock::now() < deadline) continue;
            if (done == 0) {
                ::kill(c.pid, SIGKILL);
                ::waitpid(c.pid, &status, 0);
            }
            c.status = (done == c.pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
            c.pid = 0;
            --left;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
        std::vector<std::string> argv = {VELMORA_CLI, "--engine", "lanczos", "--json", "-o", out.string()};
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
