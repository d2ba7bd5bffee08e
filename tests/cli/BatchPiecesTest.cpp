// The pieces of large batches without running the tool: shards, the journal,
// what a resumed run skips, and the time-left estimate.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>

#include "cli/BatchProgress.h"
#include "cli/Journal.h"
#include "cli/Resume.h"
#include "cli/Shard.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::cli;

namespace {

using velmora::support::readFile;
using velmora::support::writeFile;

JournalEntry entry(std::string source, std::string output) {
    JournalEntry e;
    e.source = std::move(source);
    e.sourceStamp = {1234, 1700000000123456789};
    e.inputSize = {640, 480};
    e.settings = settingsDigest(EnhanceSettings{}, EngineKind::coreImage, ExportFormat::jpeg);
    e.engine = EngineKind::coreImage;
    e.output = std::move(output);
    e.outputBytes = 5;
    e.engineNote = "On-device AI upscaling is switched off in the settings.";
    return e;
}

}  // namespace

TEST(Shards, PartitionFiftyNamesExactly) {
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i) names.push_back("2019/trip " + std::to_string(i) + "/IMG_" + std::to_string(1000 + i) + ".jpg");
    for (std::uint32_t n : {1u, 2u, 7u}) {
        std::multiset<std::string> taken;
        std::size_t emptyShards = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            const auto shard = Shard::parse(std::to_string(k) + "/" + std::to_string(n));
            ASSERT_TRUE(shard);
            std::size_t mine = 0;
            for (const auto& name : names)
                if (shard->takes(name)) {
                    taken.insert(name);
                    ++mine;
                }
            emptyShards += mine == 0;
        }
        EXPECT_EQ(taken, std::multiset<std::string>(names.begin(), names.end())) << n << " shards";
        EXPECT_EQ(emptyShards, 0u) << n << " shards";
    }
    // The hash is fixed for good: other machines and later versions agree.
    EXPECT_EQ(stableHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(stableHash("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(stableHash("foobar"), 0x85944171f73967e8ull);
}

TEST(Shards, Parsing) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (const auto& c : std::vector<Case>{{"0/1", true}, {"6/7", true}, {"7/7", false}, {"0/0", false},
                                           {"-1/3", false}, {"1/", false}, {"/3", false}, {"1", false},
                                           {"1/3x", false}, {" 1/3", false}, {"+1/3", false},
                                           {"1/99999999999", false}}) {
        EXPECT_EQ(Shard::parse(c.text).has_value(), c.ok) << c.text;
    }
    EXPECT_EQ(Shard::parse("2/5")->index, 2u);
    EXPECT_EQ(Shard::parse("2/5")->count, 5u);
}

TEST(Journal, RoundTripsAndSurvivesALineCutInHalf) {
    const velmora::support::TempFolder folder("velmora-batch");
    const auto dir = folder.path();
    const auto path = (dir / journalFileName).string();
    // A Latin-1 name from an old camera card is kept byte for byte.
    const std::vector<JournalEntry> entries{entry("2019/a.jpg", "2019/a-enhanced-2x.jpg"),
                                            entry("caf\xe9/b\x01.jpg", "caf\xe9/b\x01-enhanced-2x.jpg"),
                                            entry("c \"quoted\".png", "c \"quoted\"-enhanced-2x.jpg")};
    {
        JournalWriter writer(path);
        for (const auto& e : entries) writer.append(e);
    }
    auto read = readJournal(path);
    EXPECT_EQ(read.entries, entries);
    EXPECT_EQ(read.damagedLines, 0u);

    // A process died in the middle of its line: the whole lines before it are
    // kept, the damage is counted once, and the next writer's line stays whole.
    const auto text = readFile(path);
    const auto secondLineEnd = text.find('\n', text.find('\n') + 1);
    writeFile(path, text.substr(0, secondLineEnd + 1) + text.substr(secondLineEnd + 1, 30));
    read = readJournal(path);
    EXPECT_EQ(read.entries, std::vector<JournalEntry>(entries.begin(), entries.begin() + 2));
    EXPECT_EQ(read.damagedLines, 1u);
    EXPECT_EQ(read.firstDamagedLine, 3u);

    EXPECT_TRUE(read.cutShort);

    // The next writer removes the cut line: it is reported once, not by
    // every later run.
    JournalWriter(path).append(entries[2]);
    read = readJournal(path);
    EXPECT_EQ(read.entries, entries);
    EXPECT_EQ(read.damagedLines, 0u);

    // A reader that finds it cut sets it right (a resumed run with nothing
    // left to do appends nothing); a whole journal is left as it is.
    writeFile(path, readFile(path) + "{\"source\":\"d.j");
    mendJournal(path);
    EXPECT_EQ(readJournal(path).damagedLines, 0u);
    EXPECT_EQ(readJournal(path).entries, entries);
    const auto whole = readFile(path);
    mendJournal(path);
    EXPECT_EQ(readFile(path), whole);

    // A line past the cap is damage, and the lines after it still count.
    writeFile(path, std::string(longestJournalLine + 10, 'x') + "\n" + journalLine(entries[1]) + "\n");
    read = readJournal(path);
    EXPECT_EQ(read.entries, std::vector<JournalEntry>{entries[1]});
    EXPECT_EQ(read.damagedLines, 1u);

    // Lines that are JSON but not entries, and a missing journal.
    writeFile(path, "{\"source\":\"x.jpg\"}\n[1,2]\nnot json\n" + journalLine(entries[0]) + "\n");
    read = readJournal(path);
    EXPECT_EQ(read.entries, std::vector<JournalEntry>{entries[0]});
    EXPECT_EQ(read.damagedLines, 3u);
    EXPECT_EQ(read.firstDamagedLine, 1u);
    EXPECT_TRUE(readJournal((dir / "none.jsonl").string()).entries.empty());
}

TEST(Journal, AnUnwritableJournalSaysWhy) {
    const velmora::support::TempFolder folder("velmora-batch");
    const auto dir = folder.path();
    fs::create_directory(dir / journalFileName);  // a folder in its place
    try {
        JournalWriter((dir / journalFileName).string()).append(entry("a.jpg", "a-enhanced-2x.jpg"));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("could not be opened: it is not a regular file"), std::string::npos) << e.what();
    }
}

// The output folder may be shared: another user can put anything under the
// journal's name before a run. Nothing but a regular file of the user's own
// is read or appended to, nothing is made through a link, and nothing waits
// on a FIFO or reads a device without end.
TEST(Journal, OnlyARegularFileOfTheUsersOwnIsReadOrAppended) {
    const velmora::support::TempFolder folder("velmora-batch");
    const auto dir = folder.path();
    const auto path = dir / journalFileName;
    writeFile(dir / "victim", "export PATH=/usr/bin\n");
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"a link to another file", [&] { fs::create_symlink(dir / "victim", path); }, "it is a symbolic link"},
        {"a dangling link", [&] { fs::create_symlink(dir / "made-through-link", path); }, "it is a symbolic link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, "it is not a regular file"},
        {"a link to a device", [&] { fs::create_symlink("/dev/zero", path); }, "it is a symbolic link"},
        {"a folder", [&] { fs::create_directory(path); }, "it is not a regular file"},
        {"a hard link to another file", [&] { fs::create_hard_link(dir / "victim", path); }, "other names"},
        {"another user's file",
         [&] {
             writeFile(path, journalLine(entry("a.jpg", "a-enhanced-2x.jpg")) + "\n");
             ASSERT_EQ(::chown(path.c_str(), ::geteuid() == 0 ? 65534 : 0, -1), 0);
         },
         "another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        c.make();
        const auto read = readJournal(path.string());
        const auto expected = "the journal \u201C" + path.string() + "\u201D cannot be read: it ";
        EXPECT_EQ(read.error.substr(0, expected.size()), expected);
        EXPECT_NE(read.error.find(c.reason), std::string::npos) << read.error;
        EXPECT_TRUE(read.entries.empty());
        try {
            JournalWriter(path.string()).append(entry("$(touch PWNED).jpg", "x-enhanced-2x.jpg"));
            ADD_FAILURE() << "appended";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(readFile(dir / "victim"), "export PATH=/usr/bin\n");
        EXPECT_FALSE(fs::exists(dir / "made-through-link"));
        mendJournal(path.string());  // leaves it alone
        EXPECT_EQ(readFile(dir / "victim"), "export PATH=/usr/bin\n");
    }

    // A new journal is made as the user's own regular file.
    fs::remove_all(path);
    JournalWriter(path.string()).append(entry("a.jpg", "a-enhanced-2x.jpg"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_TRUE(readJournal(path.string()).error.empty());
}

TEST(Resume, SkipsOnlyWhatIsFinishedWithTheseSettings) {
    const velmora::support::TempFolder folder("velmora-batch");
    const auto dir = folder.path();
    writeFile(dir / "a-enhanced-2x.jpg", "12345");
    EnhanceSettings settings;
    EngineCapabilities lanczos;  // preferAI false: the Lanczos path
    lanczos.preferAI = false;
    EngineCapabilities model;
    model.preferAI = true;
    model.model = ModelState::ready();
    model.modelFactors = {4};
    const auto done = entry("a.jpg", "a-enhanced-2x.jpg");
    const FileStamp stamp = done.sourceStamp;

    struct Case {
        const char* what;
        EnhanceSettings settings;
        EngineCapabilities caps;
        ExportFormat written;
        std::string relative;
        FileStamp stamp;
        bool skipped;
    };
    EnhanceSettings sharper = settings;
    sharper.sharpen = 0.5;
    EnhanceSettings png = settings;
    png.format = ExportFormat::png;
    EnhanceSettings x4 = settings;
    x4.factor = UpscaleFactor::x4;
    const std::vector<Case> cases{
        {"the same picture and settings", settings, lanczos, ExportFormat::jpeg, "a.jpg", stamp, true},
        {"another picture", settings, lanczos, ExportFormat::jpeg, "b.jpg", stamp, false},
        {"the same name in another folder", settings, lanczos, ExportFormat::jpeg, "2019/a.jpg", stamp, false},
        {"a source of another size", settings, lanczos, ExportFormat::jpeg, "a.jpg", {1235, stamp.modifiedNs}, false},
        {"a source changed since", settings, lanczos, ExportFormat::jpeg, "a.jpg", {stamp.bytes, stamp.modifiedNs + 1}, false},
        {"another sharpening", sharper, lanczos, ExportFormat::jpeg, "a.jpg", stamp, false},
        {"another format", png, lanczos, ExportFormat::png, "a.jpg", stamp, false},
        {"another scale", x4, lanczos, ExportFormat::jpeg, "a.jpg", stamp, false},
        // It was enlarged by Lanczos; the model is ready now.
        {"the model would enlarge it now", settings, model, ExportFormat::jpeg, "a.jpg", stamp, false},
    };
    auto journal = std::vector<JournalEntry>{done};
    for (const auto& c : cases) {
        FinishedPictures finished(journal, c.settings, c.caps, c.written, dir.string());
        EXPECT_EQ(finished.find("/in", c.relative, c.stamp) != nullptr, c.skipped) << c.what;
    }

    // A picture done with the model path at 4× is skipped when the model is
    // still ready, and redone (at the same scale) when it is not.
    auto byModel = done;
    byModel.engine = EngineKind::superResolution;
    byModel.settings = settingsDigest(x4, EngineKind::superResolution, ExportFormat::jpeg);
    EXPECT_TRUE(FinishedPictures({byModel}, x4, model, ExportFormat::jpeg, dir.string()).find("/in", "a.jpg", stamp));
    EXPECT_FALSE(FinishedPictures({byModel}, x4, lanczos, ExportFormat::jpeg, dir.string()).find("/in", "a.jpg", stamp));
    // Another AI detail redoes a picture the model made; full detail is what
    // runs before the setting wrote.
    auto lessDetail = x4;
    lessDetail.aiDetail = 0.6;
    EXPECT_FALSE(FinishedPictures({byModel}, lessDetail, model, ExportFormat::jpeg, dir.string()).find("/in", "a.jpg", stamp));
    EXPECT_EQ(settingsDigest(EnhanceSettings{}, EngineKind::superResolution, ExportFormat::jpeg), "d30a0a6543c39263");
    // On the Lanczos path it makes no difference.
    EXPECT_EQ(settingsDigest(lessDetail, EngineKind::coreImage, ExportFormat::jpeg),
              settingsDigest(x4, EngineKind::coreImage, ExportFormat::jpeg));

    // With -r the copy belongs in the source's sub-folder: a nested picture's
    // entry from a run without -r does not count, one from a run with it
    // does; at the top both runs save alike.
    auto nested = done;
    nested.source = "2019/a.jpg";
    fs::create_directories(dir / "2019");
    writeFile(dir / "2019" / "a-enhanced-2x.jpg", "12345");
    EXPECT_TRUE(FinishedPictures({done}, settings, lanczos, ExportFormat::jpeg, dir.string(), true).find("/in", "a.jpg", stamp));
    nested.output = "a-enhanced-2x.jpg";
    EXPECT_FALSE(FinishedPictures({nested}, settings, lanczos, ExportFormat::jpeg, dir.string(), true).find("/in", "2019/a.jpg", stamp));
    nested.output = "2019/a-enhanced-2x.jpg";
    EXPECT_TRUE(FinishedPictures({nested}, settings, lanczos, ExportFormat::jpeg, dir.string(), true).find("/in", "2019/a.jpg", stamp));
    EXPECT_FALSE(FinishedPictures({nested}, settings, lanczos, ExportFormat::jpeg, dir.string(), false).find("/in", "2019/a.jpg", stamp));

    // The same path below another named folder is another picture
    // (A/scan.tif and B/scan.tif); an entry of an old journal, without its
    // input, stands for any.
    auto fromA = done;
    fromA.input = "/photos/A";
    EXPECT_TRUE(FinishedPictures({fromA}, settings, lanczos, ExportFormat::jpeg, dir.string()).find("/photos/A", "a.jpg", stamp));
    EXPECT_FALSE(FinishedPictures({fromA}, settings, lanczos, ExportFormat::jpeg, dir.string()).find("/photos/B", "a.jpg", stamp));
    EXPECT_EQ(namedInputOf("/photos/A/2019/a.jpg", "2019/a.jpg"), "/photos/A");
    EXPECT_EQ(namedInputOf("/photos/B/a.jpg", "a.jpg"), "/photos/B");
    EXPECT_EQ(namedInputOf("a.jpg", "a.jpg"), fs::current_path().string());

    // The copy as it was saved: another file of the same size put in its
    // place, or a link to one, is not the copy.
    auto identified = done;
    const auto copy = copyIdentityOf((dir / "a-enhanced-2x.jpg").string());
    ASSERT_TRUE(copy);
    identified.outputInode = copy->inode;
    identified.outputModifiedNs = copy->stamp.modifiedNs;
    EXPECT_TRUE(FinishedPictures({identified}, settings, lanczos, ExportFormat::jpeg, dir.string()).find("/in", "a.jpg", stamp));
    writeFile(dir / "other", "54321");
    fs::rename(dir / "other", dir / "a-enhanced-2x.jpg");
    EXPECT_FALSE(FinishedPictures({identified}, settings, lanczos, ExportFormat::jpeg, dir.string()).find("/in", "a.jpg", stamp));
    fs::rename(dir / "a-enhanced-2x.jpg", dir / "elsewhere.jpg");
    fs::create_symlink(dir / "elsewhere.jpg", dir / "a-enhanced-2x.jpg");
    EXPECT_FALSE(FinishedPictures(journal, settings, lanczos, ExportFormat::jpeg, dir.string()).find("/in", "a.jpg", stamp));
    fs::remove(dir / "a-enhanced-2x.jpg");
    writeFile(dir / "a-enhanced-2x.jpg", "12345");

    // The copy was changed or removed since.
    writeFile(dir / "a-enhanced-2x.jpg", "1234");
    EXPECT_FALSE(FinishedPictures(journal, settings, lanczos, ExportFormat::jpeg, dir.string()).find("/in", "a.jpg", stamp));
    fs::remove(dir / "a-enhanced-2x.jpg");
    EXPECT_FALSE(FinishedPictures(journal, settings, lanczos, ExportFormat::jpeg, dir.string()).find("/in", "a.jpg", stamp));
}

TEST(BatchProgressEstimate, TimesEachEngineFromItsOwnPixels) {
    BatchProgress p(5);
    p.skipped();  // done before: no time
    EXPECT_FALSE(p.secondsLeft(0, 0));
    EXPECT_EQ(p.line(0, 0), "1/5");

    // The first picture's own pace gives a first guess once 5 % is done.
    p.started("a.jpg", 1e6, EngineKind::superResolution, 0);
    EXPECT_FALSE(p.secondsLeft(0.01, 1));
    // 10 s for a quarter of 1 MP: 40 s a picture, 30 s of it left, 3 more to come.
    EXPECT_NEAR(*p.secondsLeft(0.25, 10), 30 + 3 * 40, 1e-9);
    EXPECT_EQ(p.line(0.25, 10), "2/5 \u00B7 about 3 min left \u00B7 25% a.jpg");
    EXPECT_DOUBLE_EQ(p.fraction(0.5), 1.5 / 5);

    p.finished(true, 1e6, EngineKind::superResolution, 40);
    // A picture of twice the pixels on the model path: half of its 80 s left,
    // then two more of the average size (1.5 MP at 40 s a megapixel).
    p.started("b.jpg", 2e6, EngineKind::superResolution, 50);
    EXPECT_NEAR(*p.secondsLeft(0.5, 90), 40 + 2 * 60, 1e-9);

    // The Lanczos path is timed on its own: its first picture guesses again
    // from its own pace, not from the model's.
    p.finished(true, 2e6, EngineKind::superResolution, 80);
    p.started("c.jpg", 1e6, EngineKind::coreImage, 200);
    // Half of c left at 2 s a megapixel, then one of the average size so far.
    EXPECT_NEAR(*p.secondsLeft(0.5, 201), 1 + (4e6 / 3) * 2e-6, 1e-9);
    p.finished(false, 0, EngineKind::none, 0);  // failed: counted, not timed
    p.started("d.jpg", 1e6, EngineKind::coreImage, 210);
    p.finished(true, 1e6, EngineKind::coreImage, 2);
    EXPECT_EQ(*p.secondsLeft(0, 300), 0.0);
    EXPECT_DOUBLE_EQ(p.fraction(0), 1.0);

    EXPECT_EQ(durationText(59), "under a minute");
    EXPECT_EQ(durationText(12 * 60 + 20), "about 12 min");
    EXPECT_EQ(durationText(2 * 3600 + 5 * 60), "about 2 h 5 min");
}
