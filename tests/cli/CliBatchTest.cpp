// Large batches through the real velmora-cli: sub-folders, the journal and
// --resume, shards sharing one output folder, and a stop in mid-picture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vips/vips8>

#include "CliChild.h"
#include "cli/Journal.h"
#include "imaging/Imaging.h"
#include "support/JsonLines.h"
#include "support/TempFolder.h"
#include "support/FileBytes.h"

namespace fs = std::filesystem;
using velmora::cli::journalFileName;
using velmora::cli::readJournal;

namespace {

// A started velmora-cli whose standard output the test reads; standard error
// goes to a file.
class Child : public velmora::clitest::CliChild {
public:
    Child(const std::vector<std::string>& args, const fs::path& errors)
        : CliChild(args, velmora::clitest::ChildOptions::errorsTo(errors)) {}
};

using velmora::support::jsonLines;
using velmora::support::readFile;

// Every file below a folder, by its path below it.
std::set<std::string> filesBelow(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
    return out;
}

class CliBatch : public ::testing::Test {
protected:
    void SetUp() override {
        velmora::Imaging::initialize();
        dir_ = folder_.path();
        // The model store stays empty so that runs take the Lanczos path.
        setenv("VELMORA_MODEL_DIR", (dir_ / "models").c_str(), 1);
    }

    fs::path photo(const std::string& name, int w, int h, int blue = 90) {
        const auto path = dir_ / name;
        fs::create_directories(path.parent_path());
        vips::VImage xy = vips::VImage::xyz(w, h);
        vips::VImage rgb =
            (xy[0] * 255 / w).bandjoin(xy[1] * 255 / h).bandjoin(xy[0] * 0 + blue).cast(VIPS_FORMAT_UCHAR);
        rgb.write_to_file(path.c_str());
        return path;
    }

    // Runs to the end; standard output and the exit status.
    std::pair<std::string, int> run(std::vector<std::string> args) {
        Child child(args, dir_ / "errors.txt");
        auto out = child.rest();
        return {out, child.wait()};
    }
    std::string errors() { return readFile(dir_ / "errors.txt"); }

    std::map<std::string, std::string> journalSourcesToOutputs(const fs::path& out) {
        std::map<std::string, std::string> m;
        for (const auto& e : readJournal((out / journalFileName).string()).entries) m[e.source] = e.output;
        return m;
    }

    velmora::support::TempFolder folder_{"velmora-cli-batch"};
    fs::path dir_;
};

nlohmann::json summaryOf(const std::string& out) {
    const auto lines = jsonLines(out);
    return lines.empty() ? nlohmann::json() : lines.back().value("summary", nlohmann::json());
}

}  // namespace

TEST_F(CliBatch, RecursiveKeepsTheLayoutAndSkipsHiddenEntriesAndFolderLinks) {
    photo("in/2019/a.jpg", 24, 16);
    photo("in/2019/summer/b.png", 16, 16);
    photo("in/c.jpg", 16, 24);
    photo("in/.hidden/d.jpg", 16, 16);
    photo("in/2019/.e.jpg", 16, 16);
    photo("elsewhere/f.jpg", 16, 16);
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "in" / "linked");
    const auto out = dir_ / "out";

    auto [stdout_, status] = run({"-r", "-s", "1", "-o", out.string(), (dir_ / "in").string()});
    ASSERT_EQ(status, 0) << errors();
    EXPECT_EQ(filesBelow(out), (std::set<std::string>{"2019/a-enhanced.jpg", "2019/summer/b-enhanced.jpg",
                                                       "c-enhanced.jpg", journalFileName}));
    EXPECT_EQ(journalSourcesToOutputs(out),
              (std::map<std::string, std::string>{{"2019/a.jpg", "2019/a-enhanced.jpg"},
                                                  {"2019/summer/b.png", "2019/summer/b-enhanced.jpg"},
                                                  {"c.jpg", "c-enhanced.jpg"}}));
    EXPECT_NE(stdout_.find("3 saved, in "), std::string::npos) << stdout_;
}

TEST_F(CliBatch, ResumeSkipsExactlyTheFinishedPictures) {
    for (int i = 0; i < 4; ++i) photo("in/p" + std::to_string(i) + ".jpg", 20 + i, 16);
    const auto out = dir_ / "out";
    const std::vector<std::string> common{"--json", "-o", out.string(), (dir_ / "in").string()};
    auto withCommon = [&](std::vector<std::string> args) {
        args.insert(args.end(), common.begin(), common.end());
        return args;
    };

    auto [first, status] = run(withCommon({"--resume"}));  // no journal yet
    ASSERT_EQ(status, 0) << errors();
    EXPECT_EQ(summaryOf(first)["saved"], 4);

    photo("in/p1.jpg", 30, 16, 200);            // the source changed
    fs::remove(out / "p2-enhanced-2x.jpg");     // the copy was removed
    auto [second, status2] = run(withCommon({"--resume"}));
    ASSERT_EQ(status2, 0) << errors();
    std::map<std::string, std::string> outcome;
    for (const auto& r : jsonLines(second))
        if (r.contains("input"))
            outcome[fs::path(r["input"].get<std::string>()).filename()] =
                r.value("skipped", false) ? "skipped" : fs::path(r["output"].get<std::string>()).filename().string();
    EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"p0.jpg", "skipped"},
                                                           {"p1.jpg", "p1-enhanced-2x 2.jpg"},
                                                           {"p2.jpg", "p2-enhanced-2x.jpg"},
                                                           {"p3.jpg", "skipped"}}));
    const auto summary = summaryOf(second);
    EXPECT_EQ(summary["saved"], 2);
    EXPECT_EQ(summary["skipped"], 2);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["stopped"], false);
    EXPECT_TRUE(summary["seconds"].is_number());

    // Other settings: everything is done again, under free names.
    auto [third, status3] = run(withCommon({"--resume", "--sharpen", "0.5"}));
    ASSERT_EQ(status3, 0) << errors();
    EXPECT_EQ(summaryOf(third)["saved"], 4);
    EXPECT_TRUE(fs::exists(out / "p0-enhanced-2x 2.jpg"));

    // A journal cut short in its last line: the damage is reported once and
    // every whole entry still counts.
    const auto before = readFile(out / journalFileName);
    const auto wholeLines = std::count(before.begin(), before.end(), '\n');
    { std::ofstream(out / journalFileName, std::ios::app) << R"({"source":"p0.jpg","sourceBytes":)"; }
    auto [fourth, status4] = run(withCommon({"--resume"}));
    ASSERT_EQ(status4, 0) << errors();
    EXPECT_EQ(summaryOf(fourth)["skipped"], 4);
    const auto err = errors();
    EXPECT_NE(err.find("has 1 damaged line (from line " + std::to_string(wholeLines + 1) + ")"), std::string::npos) << err;
    EXPECT_EQ(err.find("damaged"), err.rfind("damaged")) << err;
    // Reported once: the cut line is gone for the next run.
    auto [fifth, status5] = run(withCommon({"--resume"}));
    ASSERT_EQ(status5, 0) << errors();
    EXPECT_EQ(summaryOf(fifth)["skipped"], 4);
    EXPECT_EQ(errors().find("damaged"), std::string::npos) << errors();
}

// What a resumed run takes as done is the very picture and the very copy:
// the same path below another named folder is another picture, and a copy
// replaced by another file of the same size is not the copy.
TEST_F(CliBatch, ResumeTellsPicturesAndCopiesApart) {
    const auto a = photo("A/scan.jpg", 24, 16);
    const auto b = dir_ / "B" / "scan.jpg";
    fs::create_directories(b.parent_path());
    fs::copy_file(a, b);
    fs::last_write_time(b, fs::last_write_time(a));
    const auto out = dir_ / "out";
    auto resume = [&](const fs::path& input) {
        auto [stdout_, status] = run({"--resume", "--json", "-o", out.string(), input.string()});
        EXPECT_EQ(status, 0) << errors();
        return summaryOf(stdout_);
    };
    EXPECT_EQ(resume(dir_ / "A")["saved"], 1);
    EXPECT_EQ(resume(dir_ / "B")["saved"], 1);
    EXPECT_EQ(resume(dir_ / "A")["skipped"], 1);
    EXPECT_EQ(resume(dir_ / "B")["skipped"], 1);

    const auto copy = out / "scan-enhanced-2x.jpg";
    const auto size = fs::file_size(copy);
    fs::remove(copy);
    std::ofstream(copy, std::ios::binary) << std::string(size, 'x');
    EXPECT_EQ(resume(dir_ / "A")["saved"], 1);
}

// Two resumed runs at once on one folder share the pictures out: each is
// done once between them.
TEST_F(CliBatch, TwoResumedRunsAtOnceDoEachPictureOnce) {
    for (int i = 0; i < 16; ++i) photo("in/r" + std::to_string(i) + ".jpg", 200, 150 + i);
    const auto out = dir_ / "out";
    std::vector<std::unique_ptr<Child>> children;
    for (int k = 0; k < 2; ++k)
        children.push_back(std::make_unique<Child>(
            std::vector<std::string>{"--resume", "--json", "-o", out.string(), (dir_ / "in").string()},
            dir_ / ("errors-" + std::to_string(k) + ".txt")));
    int saved = 0, skipped = 0;
    for (auto& c : children) {
        const auto summary = summaryOf(c->rest());
        saved += summary["saved"].get<int>();
        skipped += summary["skipped"].get<int>();
        EXPECT_EQ(c->wait(), 0);
    }
    EXPECT_EQ(saved, 16);
    EXPECT_EQ(skipped, 16);
    EXPECT_EQ(filesBelow(out).size(), 16u + 1);
    const auto journal = readJournal((out / journalFileName).string());
    EXPECT_EQ(journal.entries.size(), 16u);
    EXPECT_EQ(journal.damagedLines, 0u);
}

// Another user may have put something under the journal's name in a shared
// output folder: a link to the person's shell start-up file is neither
// followed nor written, and a journal that cannot be kept counts as failed.
TEST_F(CliBatch, AJournalNotToTrustIsNeitherFollowedNorRead) {
    photo("in/$(touch PWNED).jpg", 24, 16);
    const auto out = dir_ / "out";
    fs::create_directories(out);
    std::ofstream(dir_ / "bashrc") << "alias ls='ls --color'\n";
    fs::create_symlink(dir_ / "bashrc", out / journalFileName);

    auto [resumed, status] = run({"--resume", "--json", "-o", out.string(), (dir_ / "in").string()});
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors().find("the journal \u201C" + (out / journalFileName).string() +
                            "\u201D cannot be read: it is a symbolic link"),
              std::string::npos)
        << errors();
    EXPECT_TRUE(fs::is_symlink(out / journalFileName));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);

    auto [plain, status2] = run({"--json", "-o", out.string(), (dir_ / "in").string()});
    EXPECT_EQ(status2, 1);
    EXPECT_EQ(summaryOf(plain)["saved"], 1);
    EXPECT_EQ(summaryOf(plain)["failed"], 1) << plain;
    EXPECT_EQ(readFile(dir_ / "bashrc"), "alias ls='ls --color'\n");

    // A FIFO and a device behind the name: an answer, not a wait.
    fs::remove(out / journalFileName);
    ASSERT_EQ(::mkfifo((out / journalFileName).c_str(), 0666), 0);
    auto [fifo, status3] = run({"--resume", "-o", out.string(), (dir_ / "in").string()});
    EXPECT_EQ(status3, 1);
    EXPECT_NE(errors().find("cannot be read: it is not a regular file"), std::string::npos) << errors();
}

TEST_F(CliBatch, FoldersGiveTheirOwnPicturesEachOnceAndNeverTheOutputFolder) {
    photo("photos/a.jpg", 16, 16);
    photo("photos/x/a.jpg", 16, 16, 150);
    photo("photos/y/a.jpg", 16, 16, 200);
    const auto photos = dir_ / "photos";

    // Without -r a folder gives its own pictures only; the same file named
    // twice, directly and through its folder, is done once.
    const auto flat = dir_ / "flat";
    auto [once, status] = run({"--json", "-o", flat.string(), (photos / "a.jpg").string(), photos.string(),
                               photos.string()});
    ASSERT_EQ(status, 0) << errors();
    EXPECT_EQ(summaryOf(once)["saved"], 1);
    EXPECT_EQ(filesBelow(flat), (std::set<std::string>{"a-enhanced-2x.jpg", journalFileName}));

    // An output folder inside the folder that is walked is never read: runs
    // with and without --resume leave the same three copies.
    const auto out = photos / "out";
    for (const auto& extra : {std::vector<std::string>{"--resume"}, std::vector<std::string>{"--resume"},
                              std::vector<std::string>{}}) {
        std::vector<std::string> args{"-r", "--json", "-o", out.string(), photos.string()};
        args.insert(args.begin(), extra.begin(), extra.end());
        auto [outcome, code] = run(args);
        ASSERT_EQ(code, 0) << errors();
        EXPECT_EQ(summaryOf(outcome)["saved"].get<int>() + summaryOf(outcome)["skipped"].get<int>(), 3) << outcome;
    }
    EXPECT_EQ(filesBelow(out), (std::set<std::string>{"a-enhanced-2x.jpg", "x/a-enhanced-2x.jpg", "y/a-enhanced-2x.jpg",
                                                      "a-enhanced-2x 2.jpg", "x/a-enhanced-2x 2.jpg",
                                                      "y/a-enhanced-2x 2.jpg", journalFileName}));
}

// A folder past the limit: the pictures it leaves are named and the run
// fails, however many of the rest were saved (a shard keeps the run short).
TEST_F(CliBatch, AFolderPastTheLimitSaysHowManyWereLeftOut) {
    const auto first = photo("big/p0000.jpg", 16, 16);
    const std::size_t total = 1005;
    for (std::size_t i = 1; i < total; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%04zu.jpg", i);
        fs::copy_file(first, dir_ / "big" / name);
    }
    const auto out = dir_ / "out";
    auto [stdout_, status] =
        run({"--shard", "0/400", "--json", "-s", "1", "-o", out.string(), (dir_ / "big").string()});
    EXPECT_EQ(status, 1) << errors();
    const auto err = errors();
    EXPECT_NE(err.find("holds 1005 pictures; only the first 1000 are taken and 5 are left out"), std::string::npos)
        << err;
    EXPECT_EQ(summaryOf(stdout_)["leftOut"], 5) << stdout_;
}

TEST_F(CliBatch, TwoShardsIntoOneFolderAndJournalLoseNoEntry) {
    std::set<std::string> sources;
    for (int i = 0; i < 24; ++i) {
        photo("in/q" + std::to_string(i) + ".jpg", 16, 16 + i);
        sources.insert("q" + std::to_string(i) + ".jpg");
    }
    const auto out = dir_ / "out";
    std::vector<std::unique_ptr<Child>> children;
    for (int k = 0; k < 2; ++k)
        children.push_back(std::make_unique<Child>(
            std::vector<std::string>{"--shard", std::to_string(k) + "/2", "--json", "-s", "1", "-o", out.string(),
                                     (dir_ / "in").string()},
            dir_ / ("errors-" + std::to_string(k) + ".txt")));
    int saved = 0;
    for (auto& c : children) {
        saved += summaryOf(c->rest())["saved"].get<int>();
        EXPECT_EQ(c->wait(), 0);
    }
    EXPECT_EQ(saved, 24);
    const auto journal = readJournal((out / journalFileName).string());
    EXPECT_EQ(journal.damagedLines, 0u);
    std::multiset<std::string> recorded;
    for (const auto& e : journal.entries) recorded.insert(e.source);
    EXPECT_EQ(recorded, std::multiset<std::string>(sources.begin(), sources.end()));  // each exactly once
    EXPECT_EQ(filesBelow(out).size(), 24u + 1);

    // Any shard re-run with --resume finds its part done.
    auto [again, status] = run({"--shard", "1/2", "--resume", "--json", "-s", "1", "-o", out.string(),
                                (dir_ / "in").string()});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(summaryOf(again)["saved"], 0);
    EXPECT_GT(summaryOf(again)["skipped"].get<int>(), 0);
}

TEST_F(CliBatch, SigtermDuringAPictureLeavesNoEntryAndNoFileForIt) {
    photo("in/a-small.jpg", 32, 32);
    photo("in/b-large.jpg", 2000, 1500);
    photo("in/c-large.jpg", 2000, 1500);
    const auto out = dir_ / "out";
    Child child({"--json", "-s", "4", "-o", out.string(), (dir_ / "in").string()}, dir_ / "errors.txt");
    const auto first = child.line();  // the small picture is saved and recorded
    ASSERT_NE(first.find("a-small-enhanced-4x.jpg"), std::string::npos) << first << errors();
    child.signal(SIGTERM);
    const auto rest = child.rest();
    EXPECT_EQ(child.wait(), 128 + SIGTERM) << errors();
    EXPECT_TRUE(summaryOf(rest)["stopped"].get<bool>()) << rest;
    // What is visible and what is recorded agree, and nothing hidden is left
    // but the journal.
    std::set<std::string> recorded{journalFileName};
    for (const auto& [source, output] : journalSourcesToOutputs(out)) recorded.insert(output);
    EXPECT_EQ(filesBelow(out), recorded);
    EXPECT_EQ(recorded.count("a-small-enhanced-4x.jpg"), 1u);
    EXPECT_EQ(recorded.count("c-large-enhanced-4x.jpg"), 0u);
}

// With -r in a shared output folder, a sub-folder another user replaced by a
// link is not followed: the picture for it fails, nothing lands elsewhere,
// and the other pictures are saved.
TEST_F(CliBatch, RecursiveDoesNotFollowALinkedSubFolderOfTheOutput) {
    photo("in/2019/a.jpg", 24, 16);
    photo("in/b.jpg", 24, 16);
    const auto out = dir_ / "out";
    fs::create_directories(out);
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", out / "2019");

    auto [stdout_, status] = run({"-r", "-o", out.string(), (dir_ / "in").string()});
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors().find("2019\u201D could not be made: it is a symbolic link"), std::string::npos) << errors();
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    EXPECT_TRUE(fs::exists(out / "b-enhanced-2x.jpg"));
}
