// The process's list of temporary files: removing them all when a signal
// ends the process, and removing what a crashed run left (old and unlocked)
// without touching files another running process is writing.
#include "output/TemporaryFiles.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/EnhanceError.h"
#include "imaging/codec/ImageDestination.h"
#include "support/MetadataFixtures.h"
#include "output/Delivery.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using fixtures::TempFolder;

void makeOld(const fs::path& path) {
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 2 * 24 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(TemporaryFiles, StaleFilesOfACrashedRunAreRemovedOthersKept) {
    TempFolder folder;
    const fs::path dir = folder.path();
    // Left by a crashed run: old and locked by nobody.
    std::ofstream(dir / ".vlm-0C7F3A51-9E2B-4D6A-8F10-3B5C7D9E1A24.jpg") << "half";
    makeOld(dir / ".vlm-0C7F3A51-9E2B-4D6A-8F10-3B5C7D9E1A24.jpg");
    // Fresh: perhaps a run that has just started elsewhere.
    std::ofstream(dir / ".vlm-1D8E4B62-AF3C-4E7B-9021-4C6D8EAF2B35.jpg") << "half";
    // Old but still being written: another process holds its lock.
    std::ofstream(dir / ".vlm-2E9F5C73-B04D-4F8C-A132-5D7E9FB03C46.jpg") << "half";
    makeOld(dir / ".vlm-2E9F5C73-B04D-4F8C-A132-5D7E9FB03C46.jpg");
    // Not ours, or not a file.
    std::ofstream(dir / "photo.jpg") << "picture";
    makeOld(dir / "photo.jpg");
    fs::create_directory(dir / ".vlm-folder");
    makeOld(dir / ".vlm-folder");
    fs::create_symlink(dir / "photo.jpg", dir / ".vlm-link");
    makeOld(dir / ".vlm-link");
    // Old and unlocked, but not of the temporary form: a user's own files
    // and the copy of a source whose name begins so.
    const char* notTemporary[] = {".vlm-holiday.jpg", ".vlm-holiday-enhanced-2x.jpg",
                                  ".vlm-5BC28FA6-E37A-42BF-9465-8AABC2E36F79.txt",
                                  ".vlm-5BC28FA6-E37A-42BF-9465-8AABC2E36F79",
                                  ".vlm-5BC28FA6-E37A-42BF-9465-8AABC2E36F79.jpg.jpg",
                                  ".vlm-5BC28FA6-E37A-42BF-9465-8AABC2E36F7.jpg",
                                  ".vlm-5BC28FA6xE37A-42BF-9465-8AABC2E36F79.jpg",
                                  ".vlm-5BC28FA6-E37A-42BF-9465-8AABC2E36F7G.jpg"};
    for (const char* name : notTemporary) {
        std::ofstream(dir / name) << "mine";
        makeOld(dir / name);
    }

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string busy = (dir / ".vlm-2E9F5C73-B04D-4F8C-A132-5D7E9FB03C46.jpg").string();
    const pid_t holder = ::fork();
    if (holder == 0) {
        // Only async-signal-safe calls in the child.
        const int fd = ::open(busy.c_str(), O_RDONLY);
        ::flock(fd, LOCK_EX);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    TemporaryFiles::removeStale(dir);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    EXPECT_FALSE(fs::exists(dir / ".vlm-0C7F3A51-9E2B-4D6A-8F10-3B5C7D9E1A24.jpg"));
    for (const char* kept : {".vlm-1D8E4B62-AF3C-4E7B-9021-4C6D8EAF2B35.jpg",
                             ".vlm-2E9F5C73-B04D-4F8C-A132-5D7E9FB03C46.jpg", "photo.jpg", ".vlm-folder", ".vlm-link"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
    for (const char* kept : notTemporary) EXPECT_TRUE(fs::exists(dir / kept)) << kept;

    // Once per folder and process.
    std::ofstream(dir / ".vlm-3FA06D84-C15E-409D-B243-6E8FA0C14D57.jpg") << "half";
    makeOld(dir / ".vlm-3FA06D84-C15E-409D-B243-6E8FA0C14D57.jpg");
    TemporaryFiles::removeStale(dir);
    EXPECT_TRUE(fs::exists(dir / ".vlm-3FA06D84-C15E-409D-B243-6E8FA0C14D57.jpg"));
}

// Delivery removes a crashed run's leftovers from the folder it writes to.
TEST(TemporaryFiles, DeliveryCleansItsFolderFirst) {
    TempFolder in, out;
    std::ofstream(out.file(".vlm-4AB17E95-D26F-41AE-8354-7F9AB1D25E68.heic")) << "half";
    makeOld(out.file(".vlm-4AB17E95-D26F-41AE-8354-7F9AB1D25E68.heic"));
    Delivery::deliver(fixtures::gradientBitmap(16, 16), in.file("photo.jpg"), {}, EnhanceSettings{}, out.path().string());
    EXPECT_FALSE(fs::exists(out.file(".vlm-4AB17E95-D26F-41AE-8354-7F9AB1D25E68.heic")));
    EXPECT_TRUE(fs::exists(out.file("photo-enhanced-2x.jpg")));
}

// A stop requested before or while the copy is encoded ends the delivery
// with "cancelled" and nothing in the folder.
TEST(TemporaryFiles, AStoppedDeliveryLeavesNothing) {
    TempFolder in, out;
    DeliveryOptions options;
    std::stop_source stop;
    stop.request_stop();
    options.stop = stop.get_token();
    for (ExportFormat format : {ExportFormat::jpeg, ExportFormat::heic, ExportFormat::png}) {
        EnhanceSettings settings;
        settings.format = format;
        try {
            Delivery::deliver(fixtures::gradientBitmap(16, 16), in.file("photo.jpg"), {}, settings,
                              out.path().string(), options);
            ADD_FAILURE() << "delivered";
        } catch (const EnhanceError& e) {
            EXPECT_EQ(e, EnhanceError::cancelled());
        }
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// HEIC's encoder cannot be stopped once it runs: a stop during it returns
// at once, while the encoder's thread runs on (its result dropped), and
// leaves nothing in the folder, then or when that thread ends.
TEST(TemporaryFiles, AStopDuringTheHeicEncodeReturnsWithoutWaitingForIt) {
    TempFolder in, out;
    // Noise: seconds of work for the encoder.
    Bitmap picture = fixtures::gradientBitmap(1200, 900);
    std::uint32_t state = 12345;
    for (auto& byte : picture.pixels) {
        state = state * 1664525u + 1013904223u;
        byte = std::uint8_t(state >> 24);
    }
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    EnhanceSettings settings;
    settings.format = ExportFormat::heic;
    std::stop_source stop;
    DeliveryOptions options;
    options.stop = stop.get_token();
    auto saving = std::async(std::launch::async, [&] {
        try {
            Delivery::deliver(picture, in.file("photo.jpg"), {}, settings, out.path().string(), options);
            return std::string("delivered");
        } catch (const EnhanceError& e) {
            return e.message();
        }
    });
    while (ImageDestination::encodersRunning() == 0 &&
           saving.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    ASSERT_EQ(ImageDestination::encodersRunning(), 1);
    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    EXPECT_EQ(saving.get(), EnhanceError::cancelled().message());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    // It came back while the encoder still ran: it did not wait for it.
    EXPECT_EQ(ImageDestination::encodersRunning(), 1);
    EXPECT_LT(seconds, 2.0);
    EXPECT_TRUE(fs::is_empty(out.path()));
    ImageDestination::waitForEncoders();
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// Run in a child: removeAll is for a process about to end and refuses every
// temporary file after it.
TEST(TemporaryFiles, RemoveAllTakesEveryRecordedFileAndRefusesNewOnes) {
    TempFolder folder;
    const fs::path a = folder.path() / ".vlm-a.jpg", b = folder.path() / ".vlm-b.jpg", c = folder.path() / ".vlm-c.jpg";
    const pid_t child = ::fork();
    if (child == 0) {
        const int fdA = TemporaryFiles::create(a);
        const int fdB = TemporaryFiles::create(b);
        TemporaryFiles::forget(b);  // placed meanwhile
        TemporaryFiles::removeAll();
        const int fdC = TemporaryFiles::create(c);
        ::_exit(fdA >= 0 && fdB >= 0 && fdC < 0 && errno == ECANCELED ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(folder.file(".vlm-a.jpg")));
    EXPECT_TRUE(fs::exists(folder.file(".vlm-b.jpg")));
    EXPECT_FALSE(fs::exists(folder.file(".vlm-c.jpg")));
}

// A termination signal that comes while a finished file takes its name acts
// after the move: the name holds the whole file, never the empty
// reservation, and no temporary file is left. Both ways a signal ends a
// process: its default action, and a watcher thread that removes the
// temporary files and ends the process at once (as the programs do on a
// second signal).
TEST(TemporaryFiles, ASignalDuringTheMoveActsAfterIt) {
    for (const bool watcher : {false, true}) {
        SCOPED_TRACE(watcher ? "watcher thread" : "default action");
        TempFolder folder;
        const fs::path temp = folder.path() / ".vlm-move.jpg", target = folder.path() / "photo.jpg";
        const pid_t child = ::fork();
        if (child == 0) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            if (watcher) {
                pthread_sigmask(SIG_BLOCK, &set, nullptr);
                std::thread([set] {
                    int sig = 0;
                    sigwait(&set, &sig);
                    TemporaryFiles::removeAll();
                    ::_exit(128 + sig);
                }).detach();
            }
            const int fd = TemporaryFiles::create(temp);
            if (fd < 0 || ::write(fd, "complete", 8) != 8) ::_exit(1);
            {
                TemporaryFiles::MoveGuard guard;
                // The way of file systems without hard links: a visible
                // reservation first, then the rename over it.
                ::close(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
                ::kill(::getpid(), SIGTERM);
                ::usleep(200 * 1000);  // were the signal not held off, it would act now
                if (::rename(temp.c_str(), target.c_str()) != 0) ::_exit(1);
            }
            TemporaryFiles::forget(temp);
            for (;;) ::pause();  // the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (watcher)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        std::string contents;
        std::ifstream(target) >> contents;
        EXPECT_EQ(contents, "complete");
        EXPECT_FALSE(fs::exists(temp));
    }
}

}  // namespace
}  // namespace velmora
