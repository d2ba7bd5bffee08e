// The process's list of temporary files: removing them all when a signal
// ends the process, and removing what a crashed run left (old and unlocked)
// without touching files another running process is writing.
#include "output/TemporaryFiles.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/EnhanceError.h"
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
    std::ofstream(dir / ".vlm-crashed.jpg") << "half";
    makeOld(dir / ".vlm-crashed.jpg");
    // Fresh: perhaps a run that has just started elsewhere.
    std::ofstream(dir / ".vlm-fresh.jpg") << "half";
    // Old but still being written: another process holds its lock.
    std::ofstream(dir / ".vlm-busy.jpg") << "half";
    makeOld(dir / ".vlm-busy.jpg");
    // Not ours, or not a file.
    std::ofstream(dir / "photo.jpg") << "picture";
    makeOld(dir / "photo.jpg");
    fs::create_directory(dir / ".vlm-folder");
    makeOld(dir / ".vlm-folder");
    fs::create_symlink(dir / "photo.jpg", dir / ".vlm-link");
    makeOld(dir / ".vlm-link");

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string busy = (dir / ".vlm-busy.jpg").string();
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

    EXPECT_FALSE(fs::exists(dir / ".vlm-crashed.jpg"));
    for (const char* kept : {".vlm-fresh.jpg", ".vlm-busy.jpg", "photo.jpg", ".vlm-folder", ".vlm-link"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;

    // Once per folder and process.
    std::ofstream(dir / ".vlm-later.jpg") << "half";
    makeOld(dir / ".vlm-later.jpg");
    TemporaryFiles::removeStale(dir);
    EXPECT_TRUE(fs::exists(dir / ".vlm-later.jpg"));
}

// Delivery removes a crashed run's leftovers from the folder it writes to.
TEST(TemporaryFiles, DeliveryCleansItsFolderFirst) {
    TempFolder in, out;
    std::ofstream(out.file(".vlm-crashed.heic")) << "half";
    makeOld(out.file(".vlm-crashed.heic"));
    Delivery::deliver(fixtures::gradientBitmap(16, 16), in.file("photo.jpg"), {}, EnhanceSettings{}, out.path().string());
    EXPECT_FALSE(fs::exists(out.file(".vlm-crashed.heic")));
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

}  // namespace
}  // namespace velmora
