// Downloading the model package and installing the model into a store, from
// a loopback HTTP server and from files.
#include "StoreTestSupport.h"

#include "superres/store/ModelDownload.h"
#include "superres/store/ShippedModel.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <gmock/gmock.h>

namespace velmora::storetest {
namespace {

using ::testing::HasSubstr;
using Outcome = ModelDownload::Outcome;

// Each test runs on a fresh fixture object, so it starts with its own server, a request count of
// zero and an empty store.
class StoreDownload : public StoreFixture {
protected:
    // Runs the download against the fixture's store and records the reported fractions in
    // `progress`. A null pointer drops the reports. `options` is taken by value, so setting the
    // source here leaves the caller's object unchanged.
    ModelDownload::Result install(const std::string& source, std::vector<double>* progress = nullptr,
                                  ModelDownload::Options options = {}, std::stop_token stop = {}) {
        // The `source` argument wins over whatever source the passed options carried.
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
        // The store has to be emptied between rounds. With the model from the first round still in
        // place, the second call would transfer nothing and report no progress, as
        // AnInstalledModelNeedsNoTransferAndLeftoversGo shows.
        fs::remove_all(storeFolder_);
        std::vector<double> progress;
        const auto result = install(server_.url(path), &progress);
        ASSERT_EQ(result.outcome, Outcome::installed) << result.message;
        expectInstalledModel();
        // Stops the test here when reports are lacking, because front() and back() on an empty
        // vector are undefined.
        ASSERT_GE(progress.size(), 2u);
        EXPECT_EQ(progress.front(), 0.0);
        EXPECT_EQ(progress.back(), 1.0);
        // is_sorted accepts equal neighbours, so a repeated fraction passes and a step backwards
        // does not.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
}

// Runs with the default progress interval against a server that pauses 20 ms after each 1 MiB
// piece, which makes the transfer long enough for reports between the first and the last.
TEST_F(StoreDownload, SlowTransferReportsAboutTwiceASecond) {
    std::vector<double> progress;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(install(server_.url("/slow.tgz"), &progress).outcome, Outcome::installed);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // 0 at the start, one report per half second of transfer at most, the final 1.
    EXPECT_GE(progress.size(), 3u);
    // The clock spans the whole call, including the checks and the unpacking after the transfer,
    // so the bound is generous. A call of 1.2 seconds allows 2 + 2.4 + 1 = 5.4, that is, at most
    // five reports.
    EXPECT_LE(static_cast<double>(progress.size()), 2 + seconds * 2 + 1);
    // A plain 0 followed by 1 would pass the order check below, so a fraction strictly between
    // them is asked for separately.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double f) { return f > 0.0 && f < 1.0; }));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(StoreDownload, InstallsFromAFileUrl) {
    // An installed copy may sit under any folder name: spaces, "%" and
    // letters beyond ASCII travel percent-encoded.
    const fs::path odd = root_ / "Mes mod\u00E8les 100%" / "p #1.tgz";
    // The "#" in the file name matters as much as the space and the "%": left bare in a URL, it
    // would start a fragment and cut the path short.
    fs::create_directories(odd.parent_path());
    fs::copy_file(VELMORA_MODEL_PACKAGE, odd);
    // Slashes stay as they are, a space becomes %20, "%" becomes %25, and U+00E8 is encoded as its
    // two UTF-8 bytes, C3 and A8. The third slash after "file:" is the first character of the
    // absolute path.
    EXPECT_EQ(ModelDownload::fileUrl("/a b/\u00E8%.tgz"), "file:///a%20b/%C3%A8%25.tgz");
    // The first address is put together by hand from the plain path, the second by fileUrl(),
    // whose escapes must be undone again before the file is opened.
    for (const std::string& url : {"file://" + std::string(VELMORA_MODEL_PACKAGE), ModelDownload::fileUrl(odd)}) {
        SCOPED_TRACE(url);
        fs::remove_all(storeFolder_);
        const auto result = install(url);
        ASSERT_EQ(result.outcome, Outcome::installed) << result.message;
        expectInstalledModel();
    }
}

// Runs every refusal against one store. It needs no clearing between cases, because each case must
// itself leave it empty.
TEST_F(StoreDownload, FailuresLeaveNothingInTheStore) {
    const std::string missingFile = "file://" + (root_ / "nowhere.tgz").string();
    struct Case {
        std::string source;
        std::string message;
    };
    // Messages are compared whole, so a change of wording must be made here too. /tampered.tgz
    // keeps the right size, so the checksum has to catch it. /cut.tgz breaks its own announced
    // length, while /short.tgz announces half and delivers that half in full, so the transfer
    // looks complete and the size gives it away. The last case is a bare path without a scheme,
    // refused even though the file exists.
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
        // listTree() gives an empty list for a missing folder as well, so this holds whether the
        // store folder was created or not. Hidden names are listed too, so a leftover working
        // folder would show.
        EXPECT_EQ(listTree(storeFolder_), std::vector<std::string>{});
    }
}

TEST_F(StoreDownload, UnreachableServerIsReportedPlainly) {
    std::string closedPort;
    {
        // The inner scope ends the server before the download starts. Its destructor closes the
        // listening socket, so the port it was given no longer accepts connections, while the
        // address lives on in `closedPort`.
        LoopbackServer gone;
        closedPort = gone.url("/package.tgz");
    }
    const auto result = install(closedPort);
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_THAT(result.message, HasSubstr("the model source could not be reached"));
}

TEST_F(StoreDownload, GivesUpAStalledTransfer) {
    ModelDownload::Options options;
    // The server sends 100 bytes and then holds the connection open, which stays below 1024 bytes
    // per second for the one second allowed here. Without the limit the client would wait on a
    // connection that does not close.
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
    // Reports must come often enough to catch the transfer early. /slow.tgz pauses 20 ms per
    // piece, so an interval of 50 ms gives a report about every third piece.
    options.progressInterval = std::chrono::milliseconds(50);
    options.source = server_.url("/slow.tgz");
    // Calls the download directly because the fixture's install() has a callback that just
    // records, and this one must also request the stop from inside the transfer.
    const auto result = ModelDownload::install(store(), options, [&](double f) {
        progress.push_back(f);
        // Cancelling after a tenth has arrived means that there is partly written data to clean
        // up.
        if (f > 0.1) stop.request_stop();
    }, stop.get_token());
    EXPECT_EQ(result.outcome, Outcome::cancelled);
    // Some reports may still follow the request, hence the margin from 0.1 to 0.5. A transfer that
    // ignored the token would run on to 1.0.
    EXPECT_LT(progress.back(), 0.5);
    EXPECT_EQ(listTree(storeFolder_), std::vector<std::string>{});
}

TEST_F(StoreDownload, ReplacesADamagedModelWhole) {
    installReference(store());
    std::string bin = referenceFiles().bin;
    // Flipping one bit keeps the size right, so the damage shows in the contents alone.
    bin[100] ^= 0x01;
    writeFile(store().binPath(), bin);
    // Confirms that the store sees the damage before the download is asked for. A model that
    // counts as installed is not fetched again.
    ASSERT_FALSE(store().isInstalled());

    const auto result = install("file://" + std::string(VELMORA_MODEL_PACKAGE));
    ASSERT_EQ(result.outcome, Outcome::installed) << result.message;
    expectInstalledModel();
}

TEST_F(StoreDownload, AFailedDownloadKeepsWhatWasThere) {
    installReference(store());
    // With the bin gone the model no longer counts as installed, so the download really runs and
    // then fails on its checksum.
    fs::remove(store().binPath());
    const auto result = install(server_.url("/tampered.tgz"));
    EXPECT_EQ(result.outcome, Outcome::failed);
    const std::string folder(ModelPackage::installFolderName);
    // The param file that was left must still be there, with nothing added beside it. The list is
    // sorted, so the folder comes before the file inside it.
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
        // Clears the previous round, so that each path starts from the same damaged model and no
        // leftover can pass from one round to the next.
        fs::remove_all(storeFolder_);
        installReference(store());
        writeFile(store().binPath(), bin);
        // Taken after the damage and before the download, so the comparison below finds added
        // names as well as removed ones.
        const auto names = listTree(storeFolder_);
        EXPECT_EQ(install(server_.url(path)).outcome, Outcome::failed);
        EXPECT_EQ(listTree(storeFolder_), names);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents of both
        // strings, which EXPECT_EQ would do.
        EXPECT_TRUE(readFile(store().binPath()) == bin);
        EXPECT_TRUE(readFile(store().paramPath()) == referenceFiles().param);
    }
}

TEST_F(StoreDownload, AnInstalledModelNeedsNoTransferAndLeftoversGo) {
    installReference(store());
    // Imitates the working folder of a download that was interrupted. expectInstalledModel()
    // compares the full listing of the store, so it fails if this folder survives.
    fs::create_directories(storeFolder_ / ".download-Ab12Cd" / "model");
    writeFile(storeFolder_ / ".download-Ab12Cd" / "package.tgz", "half a package");

    std::vector<double> progress;
    const auto result = install(server_.url("/package.tgz"), &progress);
    EXPECT_EQ(result.outcome, Outcome::installed);
    EXPECT_EQ(server_.requests(), 0);
    // No report is made at all, not even a 0 or a final 1, so a caller must go by the outcome and
    // not wait for progress to reach 1.
    EXPECT_TRUE(progress.empty());
    expectInstalledModel();
}

TEST_F(StoreDownload, ReportsAStoreFolderThatCannotBeMade) {
    // A regular file stands where a parent folder would have to be, so creating the store folder
    // fails whatever rights the user running the tests has.
    writeFile(root_ / "a-file", "x");
    const ModelStore blocked(root_ / "a-file" / "models");
    ModelDownload::Options options;
    options.source = server_.url("/package.tgz");
    const auto result = ModelDownload::install(blocked, options);
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_THAT(result.message, HasSubstr("the model folder could not be created ("));
    // The folder is made before the server is contacted, so this failure costs no transfer.
    EXPECT_EQ(server_.requests(), 0);
}

TEST(ModelSource, EnvironmentOverridesTheBuildDefault) {
    {
        // This test has no fixture, so it sets the variable itself. Each inner block restores the
        // old value before the next one starts.
        ScopedEnv source("VELMORA_MODEL_SOURCE", std::nullopt);
        EXPECT_EQ(ModelDownload::defaultSource(), "file://" + std::string(VELMORA_MODEL_PACKAGE));
    }
    {
        // A variable that is set but empty counts as unset and gives the build's default.
        ScopedEnv source("VELMORA_MODEL_SOURCE", "");
        EXPECT_EQ(ModelDownload::defaultSource(), "file://" + std::string(VELMORA_MODEL_PACKAGE));
    }
    ScopedEnv source("VELMORA_MODEL_SOURCE", "https://example.org/p.tgz");
    EXPECT_EQ(ModelDownload::defaultSource(), "https://example.org/p.tgz");
}

// The model's two files in a folder, as an installation carries them.
void shipModelIn(const fs::path& folder) {
    fs::create_directories(folder);
    writeFile(folder / ModelPackage::paramFile.fileName, referenceFiles().param);
    writeFile(folder / ModelPackage::binFile.fileName, referenceFiles().bin);
}

// None of the programs exist: the choice rests on their paths, on the cache files and on the model
// files around them. `cached` is not created either, so a package named by a build's cache is
// returned without having to be there.
TEST(ModelSource, InstalledProgramsUseTheirOwnCopyAndBuildTreesAreFoundAtRunTime) {
    const support::TempFolder folder("velmora-shipped-test");
    const fs::path& root = folder.path();
    const fs::path build = root / "build";
    const fs::path cached = root / "cache" / "package.tgz";
    fs::create_directories(build);
    // A cache that qualifies holds both the project name Velmora and the package path. The two
    // caches below each fail on one of them.
    writeFile(build / "CMakeCache.txt", "# a comment\nCMAKE_PROJECT_NAME:STATIC=Velmora\n"
                                        "VELMORA_MODEL_PACKAGE:FILEPATH=" + cached.string() + "\n");
    fs::create_directories(root / "other-build");
    writeFile(root / "other-build" / "CMakeCache.txt", "CMAKE_PROJECT_NAME:STATIC=Other\n"
                                                      "VELMORA_MODEL_PACKAGE:FILEPATH=" + cached.string() + "\n");
    fs::create_directories(root / "bare-build");
    writeFile(root / "bare-build" / "CMakeCache.txt", "CMAKE_PROJECT_NAME:STATIC=Velmora\n");
    shipModelIn(root / "moved prefix/share/velmora");
    shipModelIn(build / "stage/share/velmora");
    fs::create_directories(root / "half/share/velmora");
    // The half installation gets the param file without the bin.
    writeFile(root / "half/share/velmora" / ModelPackage::paramFile.fileName, referenceFiles().param);

    using Kind = ShippedModel::Source::Kind;
    struct Case {
        fs::path program;
        ShippedModel::Source expected;
    };
    // For an installed program the folder follows from its own path: bare/bin/velmora-cli gives
    // bare/share/velmora, whether that folder exists or not. "build-other" shares its first
    // letters with "build" but is a sibling of it, so the cache in "build" must not be applied to
    // it.
    const Case cases[] = {
        {root / "moved prefix/bin/velmora-cli", {Kind::folder, root / "moved prefix/share/velmora"}},
        // Installed without the files, or with one of them: the installation's
        // folder, never a build's cache.
        {root / "bare/bin/velmora-cli", {Kind::folder, root / "bare/share/velmora"}},
        {root / "half/bin/velmora", {Kind::folder, root / "half/share/velmora"}},
        {root / "build-other/bin/velmora", {Kind::folder, root / "build-other/share/velmora"}},
        // Run from the build tree: the build's cache, unless the files lie beside it.
        {build / "bin/velmora-cli", {Kind::package, cached}},
        {build / "tests/superres/superres_tests", {Kind::package, cached}},
        {build / "stage/bin/velmora", {Kind::folder, build / "stage/share/velmora"}},
        // Another project's build tree, or one that names no package.
        {root / "other-build/bin/velmora-cli", {Kind::folder, root / "other-build/share/velmora"}},
        {root / "bare-build/bin/velmora-cli", {Kind::folder, root / "bare-build/share/velmora"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const auto chosen = ShippedModel::choose(c.program);
        EXPECT_EQ(chosen.kind, c.expected.kind);
        EXPECT_EQ(chosen.path, c.expected.path);
    }
    // The build tree is found from a program two folders below its top. Where no build is found,
    // the tree is an empty path.
    EXPECT_EQ(ShippedModel::buildOf(build / "tests/superres/superres_tests").tree, build);
    EXPECT_EQ(ShippedModel::buildOf(root / "bare/bin/velmora").tree, fs::path());
}

TEST_F(StoreDownload, InstallsFromAFolderThatHoldsTheModelFiles) {
    // An installation's own copy, under any folder name; distributions may
    // keep the files elsewhere and link to them.
    const fs::path plain = root_ / "Share \u00E9 100%" / "velmora";
    shipModelIn(plain);
    const fs::path linked = root_ / "linked";
    fs::create_directories(linked);
    // Links are accepted in a source folder, unlike link entries inside a package archive, which
    // PackageUnpackTest expects to be refused.
    for (const auto& file : ModelPackage::files)
        fs::create_symlink(plain / file.fileName, linked / file.fileName);
    for (const fs::path& folder : {plain, linked}) {
        SCOPED_TRACE(folder);
        fs::remove_all(storeFolder_);
        std::vector<double> progress;
        const auto result = install(ModelDownload::fileUrl(folder), &progress);
        ASSERT_EQ(result.outcome, Outcome::installed) << result.message;
        expectInstalledModel();
        // A copy from a folder reports exactly twice, at the start and at the end, with nothing in
        // between.
        EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0}));
    }
}

TEST_F(StoreDownload, AFolderWithDamagedFilesInstallsNothing) {
    const fs::path folder = root_ / "share";
    const fs::path bin = folder / ModelPackage::binFile.fileName;
    const std::string whose = "the model files in \u201C" + folder.string() + "\u201D are damaged (";
    std::string flipped = referenceFiles().bin;
    flipped[100] ^= 0x01;
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string message;
    };
    // Every spoiled file is the bin, and the param stays good, so one sound file must not be
    // enough. A missing file has a message of its own with the system's error text, while the
    // other cases share the prefix in `whose`.
    const Case cases[] = {
        {"flipped byte", [&] { writeFile(bin, flipped); }, whose + "realesrgan-x4fast.bin fails its checksum)"},
        {"cut short", [&] { writeFile(bin, referenceFiles().bin.substr(0, 1000)); },
         whose + "realesrgan-x4fast.bin has the wrong size)"},
        {"missing", [&] { fs::remove(bin); },
         "the model file \u201C" + bin.string() + "\u201D could not be read (No such file or directory)"},
        {"a folder", [&] { fs::remove(bin); fs::create_directory(bin); }, whose + "realesrgan-x4fast.bin is not a plain file)"},
        // A FIFO is refused, not waited on.
        {"a FIFO", [&] { fs::remove(bin); ::mkfifo(bin.c_str(), 0644); }, whose + "realesrgan-x4fast.bin is not a plain file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt from nothing for each case, and spoiled after that. Otherwise the
        // directory put in place of the bin by one case would stand in the way of writing the file
        // for the next.
        fs::remove_all(folder);
        shipModelIn(folder);
        c.spoil();
        const auto result = install(ModelDownload::fileUrl(folder));
        EXPECT_EQ(result.outcome, Outcome::failed);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(listTree(storeFolder_), std::vector<std::string>{});
    }
}

TEST(ModelSource, AcceptsOnlyFileAndHttpUrls) {
    // The text of the address is judged, not what lies behind it. The scheme may be written in
    // capitals.
    for (const char* good : {"file:///a/b.tgz", "http://h/p", "HTTPS://h/p"}) EXPECT_TRUE(ModelDownload::isSupportedSource(good)) << good;
    // Refused are other schemes, bare paths, an http address without a host, and "file:" followed
    // by a single slash.
    for (const char* bad : {"", "/a/b.tgz", "a/b.tgz", "ftp://h/p", "scp://h/p", "http://", "file:/a/b.tgz", "gopher://h/"})
        EXPECT_FALSE(ModelDownload::isSupportedSource(bad)) << bad;
}

}  // namespace
}  // namespace velmora::storetest
