// velmora-cli when writing fails: a full disk, an output folder it may not
// write, and pictures that vanish after the folder was listed. Each failed
// picture gets one line with the system's message, the others are still
// saved, the exit status is 1, and the output folder holds no hidden or
// partial file and every file that was there, unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vips/vips8>

#include "support/ChildProgram.h"
#include "support/FileSystemFaults.h"
#include "imaging/Imaging.h"
#include "support/FolderWatch.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using velmora::faults::listing;

namespace {

using Outcome = velmora::support::Finished;  // standard output and error together

// How the child is set up before it becomes velmora-cli.
struct ChildSetup {
    std::optional<std::uint64_t> fileSizeLimit;
    bool unprivileged = false;  // as root: run as nobody
    fs::path program = VELMORA_CLI;
};

// A copy of the program that nobody can start. The build may sit in a folder
// that only its owner can enter (a home folder of mode 0700), where an
// unprivileged child could not reach the program itself; `folder` and its
// ancestors let others pass. The program needs nothing beside it.
fs::path programReachableByAll(const fs::path& folder) {
    const fs::path copy = folder / "velmora-cli";
    fs::copy_file(VELMORA_CLI, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    return copy;
}

// Runs velmora-cli. `whileRunning` is called once the program has started,
// before its output is read.
Outcome runCli(const std::vector<std::string>& args, const ChildSetup& setup = {},
               const std::function<void()>& whileRunning = {}) {
    auto options = velmora::support::ChildOptions::errorsWithOutput();
    options.inChild = [&setup] {
        if (setup.fileSizeLimit) velmora::faults::limitFileSizeInChild(*setup.fileSizeLimit);
        return !setup.unprivileged || velmora::faults::becomeUnprivilegedInChild();
    };
    return velmora::support::runProgram(setup.program, args, options, whileRunning);
}

class CliFaults : public ::testing::Test {
protected:
    void SetUp() override {
        velmora::Imaging::initialize();
        dir_ = folder_.path();
        out_ = dir_ / "out";
        fs::create_directories(dir_ / "in");
        fs::create_directories(out_);
        for (const auto& folder : {dir_, dir_ / "in", out_}) fs::permissions(folder, fs::perms(0755));
        // The model store stays empty so that runs take the Lanczos path.
        setenv("VELMORA_MODEL_DIR", (dir_ / "models").c_str(), 1);
    }

    // A smooth picture, or one of noise, whose enhanced copy is large.
    fs::path photo(const std::string& name, int w, int h, bool noisy = false) {
        using vips::VImage;
        VImage rgb;
        if (noisy) {
            VImage n = VImage::gaussnoise(w, h, VImage::option()->set("mean", 128.0)->set("sigma", 70.0));
            rgb = n.bandjoin(n.rot180().flip(VIPS_DIRECTION_HORIZONTAL)).bandjoin(n.flip(VIPS_DIRECTION_VERTICAL));
        } else {
            VImage xy = VImage::xyz(w, h);
            rgb = (xy[0] * 255 / w).bandjoin(xy[1] * 255 / h).bandjoin(xy[0] * 0 + 90);
        }
        const auto path = dir_ / "in" / name;
        rgb.cast(VIPS_FORMAT_UCHAR).jpegsave(path.c_str(), VImage::option()->set("Q", 95));
        fs::permissions(path, fs::perms(0644));
        return path;
    }

    std::string failureLine(const fs::path& file, const std::string& message) const {
        return "velmora-cli: " + file.string() + ": " + message + "\n";
    }

    velmora::support::TempFolder folder_{"velmora-cli-faults"};
    fs::path dir_;
    fs::path out_;
};

const std::string diskFull = "The file could not be written: the disk is full";
const std::string permissionDenied = "The file could not be written: Permission denied";

}  // namespace

TEST_F(CliFaults, AFullDiskFailsOnePictureAndTheNextIsSaved) {
    const auto noisy = photo("noisy.jpg", 200, 150, true);
    const auto small = photo("small.jpg", 48, 32);
    std::ofstream(out_ / "noisy-enhanced-2x.jpg") << "an earlier copy";
    const auto earlier = listing(out_).at("noisy-enhanced-2x.jpg");

    ChildSetup fullDisk;
    fullDisk.fileSizeLimit = 48 * 1024;
    const auto r = runCli({"-o", out_.string(), noisy.string(), small.string()}, fullDisk);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(failureLine(noisy, diskFull)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("small.jpg → " + (out_ / "small-enhanced-2x.jpg").string()), std::string::npos) << r.out;
    const auto after = listing(out_);
    EXPECT_EQ(after.size(), 3u) << ::testing::PrintToString(after);
    EXPECT_EQ(after.count("small-enhanced-2x.jpg"), 1u);
    EXPECT_EQ(after.count(".velmora-journal.jsonl"), 1u);
    EXPECT_EQ(after.at("noisy-enhanced-2x.jpg"), earlier);

    // With room the same picture is saved: its copy is larger than the room was.
    EXPECT_EQ(runCli({"-o", out_.string(), noisy.string()}).status, 0);
    EXPECT_GT(fs::file_size(out_ / "noisy-enhanced-2x 2.jpg"), *fullDisk.fileSizeLimit);
}

// What a crashed run left in the output folder goes when the next run
// starts, also a run that saves nothing: hidden files older than a day that
// no process holds locked. A fresh one, or one a running process holds,
// stays.
TEST_F(CliFaults, ACrashedRunsLeftoversGoAtStart) {
    const auto makeOld = [](const fs::path& path) {
        const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 2 * 24 * 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    // Temporary names as the writer makes them: the prefix, a UUID, our extension.
    const std::string crashed = ".vlm-0f8fad5b-d9cb-469f-a165-70867728950e.jpg";
    const std::string fresh = ".vlm-7c9e6679-7425-40de-944b-e07fc1f90ae7.heic";
    const std::string heldName = ".vlm-3b241101-e2bb-4255-8caf-4136c566a962.png";
    for (const auto& name : {crashed, fresh, heldName}) std::ofstream(out_ / name) << "half";
    makeOld(out_ / crashed);
    makeOld(out_ / heldName);
    const int held = ::open((out_ / heldName).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::ofstream(dir_ / "in" / "notes.txt") << "not a picture";

    const auto r = runCli({"-o", out_.string(), (dir_ / "in" / "notes.txt").string()});
    ::close(held);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_FALSE(fs::exists(out_ / crashed));
    EXPECT_TRUE(fs::exists(out_ / fresh));
    EXPECT_TRUE(fs::exists(out_ / heldName));
}

TEST_F(CliFaults, AnOutputFolderThatCannotBeWritten) {
    const auto a = photo("a.jpg", 40, 30);
    const auto b = photo("b.jpg", 40, 30);
    std::ofstream(out_ / "a-enhanced-2x.jpg") << "an earlier copy";
    fs::permissions(out_ / "a-enhanced-2x.jpg", fs::perms(0644));
    const auto before = listing(out_);

    ChildSetup unprivileged;
    unprivileged.unprivileged = true;  // root writes through permission bits
    unprivileged.program = programReachableByAll(dir_);
    Outcome r;
    {
        // This thread takes the rights the program will have, and is refused.
        velmora::faults::ReadOnlyFolder readOnly(out_);
        ASSERT_TRUE(readOnly.refuses()) << "the folder can still be written: the test would prove nothing";
        r = runCli({"-o", out_.string(), a.string(), b.string()}, unprivileged);
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(failureLine(a, permissionDenied)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(failureLine(b, permissionDenied)), std::string::npos) << r.out;
    EXPECT_EQ(listing(out_), before);

    // An output folder that cannot even be made: one line, nothing done.
    std::ofstream(dir_ / "a file") << "text";
    r = runCli({"-o", (dir_ / "a file" / "out").string(), a.string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "velmora-cli: the output folder \u201C" + (dir_ / "a file" / "out").string() +
                         "\u201D could not be made: Not a directory\n");
    EXPECT_EQ(fs::file_size(dir_ / "a file"), 4u);
}

// The folder is listed first; while the first picture is worked on, the
// second is deleted and the third replaced by text.
TEST_F(CliFaults, PicturesThatVanishAfterTheFolderWasListed) {
    photo("a.jpg", 700, 500);
    const auto b = photo("b.jpg", 40, 30);
    const auto c = photo("c.jpg", 40, 30);
    photo("d.jpg", 40, 30);

    velmora::support::FolderWatch watch(dir_ / "in", IN_OPEN);
    bool seen = false;
    const auto r = runCli({"-o", out_.string(), (dir_ / "in").string()}, {}, [&] {
        seen = watch.waitFor("a.jpg");
        fs::remove(b);
        std::ofstream(c, std::ios::trunc) << "no longer a picture";
    });
    ASSERT_TRUE(seen) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(failureLine(b, "\u201C" "b.jpg\u201D could not be opened as a picture.")), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(failureLine(c, "\u201C" "c.jpg\u201D could not be opened as a picture.")), std::string::npos)
        << r.out;
    const auto after = listing(out_);
    std::vector<std::string> names;
    for (const auto& [name, fingerprint] : after) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{".velmora-journal.jsonl", "a-enhanced-2x.jpg", "d-enhanced-2x.jpg"}));
}
