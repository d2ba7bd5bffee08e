// Downloading the model package and installing the model into a store, from
// a loopback HTTP server and from files.
#include "StoreTestSupport.h"

#include "superres/store/ModelDownload.h"
#include "superres/store/ShippedPackage.h"

#include <algorithm>

#include <gmock/gmock.h>

namespace velmora::storetest {
namespace {

using ::testing::HasSubstr;
using Outcome = ModelDownload::Outcome;

class StoreDownload : public StoreFixture {
protected:
    ModelDownload::Result install(const std::string& source, std::vector<double>* progress = nullptr,
                                  ModelDownload::Options options = {}, std::stop_token stop = {}) {
        options.source = source;
        return ModelDownload::install(store(), options, [progress](double f) {
            if (progress) progress->push_back(f);
        }, stop);
    }
    LoopbackServer server_;
};

TEST_F(StoreDownload, InstallsFromHttpWithRisingProgress) {
    for (const char* path : {"/package.tgz", "/redirect"}) {
        SCOPED_TRACE(path);
        fs::remove_all(storeFolder_);
        std::vector<double> progress;
        const auto result = install(server_.url(path), &progress);
        ASSERT_EQ(result.outcome, Outcome::installed) << result.message;
        expectInstalledModel();
        ASSERT_GE(progress.size(), 2u);
        EXPECT_EQ(progress.front(), 0.0);
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
}

TEST_F(StoreDownload, SlowTransferReportsAboutTwiceASecond) {
    std::vector<double> progress;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(install(server_.url("/slow.tgz"), &progress).outcome, Outcome::installed);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // 0 at the start, one report per half second of transfer at most, the final 1.
    EXPECT_GE(progress.size(), 3u);
    EXPECT_LE(static_cast<double>(progress.size()), 2 + seconds * 2 + 1);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double f) { return f > 0.0 && f < 1.0; }));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(StoreDownload, InstallsFromAFileUrl) {
    // An installed copy may sit under any folder name: spaces, "%" and
    // letters beyond ASCII travel percent-encoded.
    const fs::path odd = root_ / "Mes mod\u00E8les 100%" / "p #1.tgz";
    fs::create_directories(odd.parent_path());
    fs::copy_file(VELMORA_MODEL_PACKAGE, odd);
    EXPECT_EQ(ModelDownload::fileUrl("/a b/\u00E8%.tgz"), "file:///a%20b/%C3%A8%25.tgz");
    for (const std::string& url : {"file://" + std::string(VELMORA_MODEL_PACKAGE), ModelDownload::fileUrl(odd)}) {
        SCOPED_TRACE(url);
        fs::remove_all(storeFolder_);
        const auto result = install(url);
        ASSERT_EQ(result.outcome, Outcome::installed) << result.message;
        expectInstalledModel();
    }
}

TEST_F(StoreDownload, FailuresLeaveNothingInTheStore) {
    const std::string missingFile = "file://" + (root_ / "nowhere.tgz").string();
    struct Case {
        std::string source;
        std::string message;
    };
    const Case cases[] = {
        {server_.url("/tampered.tgz"), "the downloaded model package is damaged (checksum mismatch)"},
        {server_.url("/missing"), "the model server answered 404 (not found)"},
        {server_.url("/cut.tgz"), "the download was cut off"},
        {server_.url("/short.tgz"), "the downloaded model package is damaged (wrong size)"},
        {server_.url("/oversize.tgz"), "the model source offers a package larger than expected"},
        {server_.url("/redirect-ftp"), "the model source redirected to an address that is not http or https"},
        {missingFile, "the model package could not be read (\u201C" + missingFile + "\u201D)"},
        {"ftp://127.0.0.1/package.tgz",
         "the model source is not a file, http or https address (\u201Cftp://127.0.0.1/package.tgz\u201D)"},
        {VELMORA_MODEL_PACKAGE,
         "the model source is not a file, http or https address (\u201C" + std::string(VELMORA_MODEL_PACKAGE) +
             "\u201D)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto result = install(c.source);
        EXPECT_EQ(result.outcome, Outcome::failed);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(listTree(storeFolder_), std::vector<std::string>{});
    }
}

TEST_F(StoreDownload, UnreachableServerIsReportedPlainly) {
    std::string closedPort;
    {
        LoopbackServer gone;
        closedPort = gone.url("/package.tgz");
    }
    const auto result = install(closedPort);
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_THAT(result.message, HasSubstr("the model source could not be reached"));
}

TEST_F(StoreDownload, GivesUpAStalledTransfer) {
    ModelDownload::Options options;
    options.stallSeconds = 1;
    options.stallBytesPerSecond = 1024;
    const auto result = install(server_.url("/stall.tgz"), nullptr, options);
    EXPECT_EQ(result.outcome, Outcome::failed);
    // On a loaded machine the one-second limit can also trip while the
    // connection is still being set up; either way the download gives up.
    EXPECT_THAT(result.message, ::testing::AnyOf("the download stalled (almost nothing arrived for 1 second)",
                                                 ::testing::HasSubstr("could not be reached"),
                                                 ::testing::HasSubstr("cut off")));
    EXPECT_EQ(listTree(storeFolder_), std::vector<std::string>{});
}

TEST_F(StoreDownload, StopsWhenCancelledAndCleansUp) {
    std::stop_source stop;
    std::vector<double> progress;
    ModelDownload::Options options;
    options.progressInterval = std::chrono::milliseconds(50);
    options.source = server_.url("/slow.tgz");
    const auto result = ModelDownload::install(store(), options, [&](double f) {
        progress.push_back(f);
        if (f > 0.1) stop.request_stop();
    }, stop.get_token());
    EXPECT_EQ(result.outcome, Outcome::cancelled);
    EXPECT_LT(progress.back(), 0.5);
    EXPECT_EQ(listTree(storeFolder_), std::vector<std::string>{});
}

TEST_F(StoreDownload, ReplacesADamagedModelWhole) {
    installReference(store());
    std::string bin = referenceFiles().bin;
    bin[100] ^= 0x01;
    writeFile(store().binPath(), bin);
    ASSERT_FALSE(store().isInstalled());

    const auto result = install("file://" + std::string(VELMORA_MODEL_PACKAGE));
    ASSERT_EQ(result.outcome, Outcome::installed) << result.message;
    expectInstalledModel();
}

TEST_F(StoreDownload, AFailedDownloadKeepsWhatWasThere) {
    installReference(store());
    fs::remove(store().binPath());
    const auto result = install(server_.url("/tampered.tgz"));
    EXPECT_EQ(result.outcome, Outcome::failed);
    const std::string folder(ModelPackage::installFolderName);
    EXPECT_EQ(listTree(storeFolder_),
              (std::vector<std::string>{folder, folder + "/" + std::string(ModelPackage::paramFile.fileName)}));
}

// A download that is cut off, short or damaged leaves a model that was there
// (damaged, so that the download runs) byte for byte, and no hidden folder.
TEST_F(StoreDownload, AFailedDownloadLeavesTheModelFilesByteForByte) {
    std::string bin = referenceFiles().bin;
    bin[100] ^= 0x01;
    for (const char* path : {"/cut.tgz", "/short.tgz", "/tampered.tgz"}) {
        SCOPED_TRACE(path);
        fs::remove_all(storeFolder_);
        installReference(store());
        writeFile(store().binPath(), bin);
        const auto names = listTree(storeFolder_);
        EXPECT_EQ(install(server_.url(path)).outcome, Outcome::failed);
        EXPECT_EQ(listTree(storeFolder_), names);
        EXPECT_TRUE(readFile(store().binPath()) == bin);
        EXPECT_TRUE(readFile(store().paramPath()) == referenceFiles().param);
    }
}

TEST_F(StoreDownload, AnInstalledModelNeedsNoTransferAndLeftoversGo) {
    installReference(store());
    fs::create_directories(storeFolder_ / ".download-Ab12Cd" / "model");
    writeFile(storeFolder_ / ".download-Ab12Cd" / "package.tgz", "half a package");

    std::vector<double> progress;
    const auto result = install(server_.url("/package.tgz"), &progress);
    EXPECT_EQ(result.outcome, Outcome::installed);
    EXPECT_EQ(server_.requests(), 0);
    EXPECT_TRUE(progress.empty());
    expectInstalledModel();
}

TEST_F(StoreDownload, ReportsAStoreFolderThatCannotBeMade) {
    writeFile(root_ / "a-file", "x");
    const ModelStore blocked(root_ / "a-file" / "models");
    ModelDownload::Options options;
    options.source = server_.url("/package.tgz");
    const auto result = ModelDownload::install(blocked, options);
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_THAT(result.message, HasSubstr("the model folder could not be created ("));
    EXPECT_EQ(server_.requests(), 0);
}

TEST(ModelSource, EnvironmentOverridesTheBuildDefault) {
    {
        ScopedEnv source("VELMORA_MODEL_SOURCE", std::nullopt);
        EXPECT_EQ(ModelDownload::defaultSource(), "file://" + std::string(VELMORA_MODEL_PACKAGE));
    }
    {
        ScopedEnv source("VELMORA_MODEL_SOURCE", "");
        EXPECT_EQ(ModelDownload::defaultSource(), "file://" + std::string(VELMORA_MODEL_PACKAGE));
    }
    ScopedEnv source("VELMORA_MODEL_SOURCE", "https://example.org/p.tgz");
    EXPECT_EQ(ModelDownload::defaultSource(), "https://example.org/p.tgz");
}

TEST(ModelSource, InstalledProgramsUseTheirOwnCopyAndNeverTheBuildTree) {
    const support::TempFolder folder("velmora-shipped-test");
    const fs::path& root = folder.path();
    const fs::path build = root / "build";
    const fs::path cached = root / "cache" / "package.tgz";
    const auto shipIn = [](const fs::path& prefix) {
        const fs::path package = prefix / "share" / "velmora" / std::string(ModelPackage::fileName);
        fs::create_directories(package.parent_path());
        writeFile(package, "p");
        return package;
    };
    const fs::path installed = shipIn(root / "moved prefix");
    const fs::path stagedInBuild = shipIn(build / "stage");
    const ShippedPackage::Build ours{build, cached};
    struct Case {
        fs::path program;
        ShippedPackage::Build build;
        fs::path expected;
    };
    const Case cases[] = {
        {root / "moved prefix/bin/velmora-cli", ours, installed},
        // Installed without a copy: the missing shipped path, not the build's cache.
        {root / "bare/bin/velmora-cli", ours, root / "bare/share/velmora" / std::string(ModelPackage::fileName)},
        {root / "build-other/bin/velmora", ours, root / "build-other/share/velmora" / std::string(ModelPackage::fileName)},
        // Run from the build tree: the build's cache, unless a copy lies beside it.
        {build / "bin/velmora-cli", ours, cached},
        {build / "tests/superres/superres_tests", ours, cached},
        {build / "stage/bin/velmora", ours, stagedInBuild},
        {build / "bin/velmora-cli", {build, {}}, build / "share/velmora" / std::string(ModelPackage::fileName)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(ShippedPackage::choose(c.program, c.build), c.expected);
    }
}

TEST(ModelSource, AcceptsOnlyFileAndHttpUrls) {
    for (const char* good : {"file:///a/b.tgz", "http://h/p", "HTTPS://h/p"}) EXPECT_TRUE(ModelDownload::isSupportedSource(good)) << good;
    for (const char* bad : {"", "/a/b.tgz", "a/b.tgz", "ftp://h/p", "scp://h/p", "http://", "file:/a/b.tgz", "gopher://h/"})
        EXPECT_FALSE(ModelDownload::isSupportedSource(bad)) << bad;
}

}  // namespace
}  // namespace velmora::storetest
