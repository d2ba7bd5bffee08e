// Folder walks that keep the layout below the folder that was named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/FolderExpansion.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// Each test gets its own fixture and therefore its own folder, so files made by one test cannot
// turn up in another's listing.
class FolderWalk : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = folder_.path();
    }

    // Only the name matters to a walk: the files stay empty.
    void touch(const std::string& relative) {
        // Parent folders are made on the way, so a test describes its tree by naming files alone,
        // in whatever order it likes.
        fs::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative) << "";
    }

    // Reduces a listing to its relative paths in listing order, and checks on the way that each
    // one ends in the same file name as the full path.
    std::vector<std::string> relatives(const FolderExpansion::Listing& listing) {
        std::vector<std::string> out;
        for (const auto& f : listing.files) {
            out.push_back(f.relative);
            EXPECT_EQ(fs::path(f.path).filename(), fs::path(f.relative).filename());
        }
        return out;
    }

    velmora::support::TempFolder folder_{"velmora-walk"};
    fs::path dir_;
};

}  // namespace

TEST_F(FolderWalk, KeepsTheLayoutAndSkipsHiddenEntriesAndLinks) {
    // Capital extensions count as pictures and notes.txt does not. The folder 2020 holds only a
    // hidden file, so it must leave no trace in the listing.
    for (auto name : {"in/a.jpg", "in/2019/b.JPG", "in/2019/summer/c.png", "in/2019/notes.txt", "in/.d.jpg",
                      "in/.cache/e.jpg", "in/2020/.f.jpg", "elsewhere/g.jpg", "loose.heic"})
        touch(name);
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "in" / "linked");
    fs::create_symlink(dir_ / "elsewhere" / "g.jpg", dir_ / "in" / "h.jpg");

    // A link to a file is skipped in the walk (it may lead anywhere), and
    // taken when it is named directly.
    for (auto walk : {FolderExpansion::Walk::capped, FolderExpansion::Walk::everyFolder}) {
        const auto listing = FolderExpansion::expandWithLayout(
            {(dir_ / "in").string(), (dir_ / "loose.heic").string(), (dir_ / "in" / "h.jpg").string()}, walk);
        // Within a folder, files and sub-folders are sorted together by name, so 2019 comes before
        // a.jpg. The named paths keep the order they were given in, and a file named directly has
        // just its own name as its relative path.
        EXPECT_EQ(relatives(listing), (std::vector<std::string>{"2019/b.JPG", "2019/summer/c.png", "a.jpg",
                                                                "loose.heic", "h.jpg"}));
        EXPECT_EQ(listing.files.front().path, (dir_ / "in" / "2019" / "b.JPG").string());
        EXPECT_TRUE(listing.crowdedFolders.empty());
    }
    // The plain list is the same walk.
    EXPECT_EQ(FolderExpansion::expand({(dir_ / "in").string()}).size(), 3u);
}

TEST_F(FolderWalk, EveryFolderGivesAtMostTheLimitOfItsOwn) {
    const auto limit = FolderExpansion::folderLimit;
    // Counting from 10000 gives the numbers equal length, so sorting by name is also sorting by
    // number; otherwise p10 would come before p9 and the last kept file could not be predicted.
    for (size_t i = 0; i < limit + 5; ++i) touch("in/big/p" + std::to_string(10000 + i) + ".jpg");
    touch("in/big/zz/last.jpg");
    touch("in/small/one.jpg");

    const auto every = FolderExpansion::expandWithLayout({(dir_ / "in").string()}, FolderExpansion::Walk::everyFolder);
    // The limit from big itself, plus one file each from big/zz and small: a full folder takes
    // nothing away from its sub-folders or neighbours.
    ASSERT_EQ(every.files.size(), limit + 2);
    EXPECT_EQ(every.files[limit - 1].relative, "big/p" + std::to_string(10000 + limit - 1) + ".jpg");
    EXPECT_EQ(every.files[limit].relative, "big/zz/last.jpg");
    EXPECT_EQ(every.files[limit + 1].relative, "small/one.jpg");
    // Only the overfull folder is reported, with the number of its files that were left out: limit
    // + 5 were made, so 5.
    EXPECT_EQ(every.crowdedFolders,
              (std::vector<FolderExpansion::Crowded>{{(dir_ / "in" / "big").string(), 5}}));

    // The capped walk stops for good once the output holds the limit.
    const auto capped = FolderExpansion::expandWithLayout({(dir_ / "in").string()}, FolderExpansion::Walk::capped);
    // The folder big fills the whole allowance by itself, so neither zz nor small adds a file.
    EXPECT_EQ(capped.files.size(), limit);
}

TEST_F(FolderWalk, OwnPicturesLeaveSubFoldersAndCountWhatTheLimitLeaves) {
    const auto limit = FolderExpansion::folderLimit;
    for (size_t i = 0; i < limit + 3; ++i) touch("in/p" + std::to_string(10000 + i) + ".jpg");
    touch("in/sub/a.jpg");
    const auto own = FolderExpansion::expandWithLayout({(dir_ / "in").string()}, FolderExpansion::Walk::ownPictures);
    EXPECT_EQ(own.files.size(), limit);
    EXPECT_EQ(own.crowdedFolders, (std::vector<FolderExpansion::Crowded>{{(dir_ / "in").string(), 3}}));
    // A slash would mean that sub/a.jpg had come in, since relative paths are counted from the
    // named folder.
    for (const auto& f : own.files) EXPECT_EQ(f.relative.find('/'), std::string::npos) << f.relative;
}

TEST_F(FolderWalk, EachFileOnceAndNeverFromASkippedFolder) {
    for (auto name : {"in/a.jpg", "in/sub/b.jpg", "in/out/a-enhanced-2x.jpg", "in/out/deeper/c.jpg"}) touch(name);
    const auto in = (dir_ / "in").string(), sub = (dir_ / "in" / "sub").string(), out = (dir_ / "in" / "out").string();
    // One row of the table: the paths named, the kind of walk, the folders to leave out, and the
    // relative paths expected in order.
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        FolderExpansion::Walk walk;
        std::vector<std::string> skipped;
        std::vector<std::string> relatives;
    };
    // When a file can be reached twice, the first way decides its relative path: with in, sub, in
    // it stays sub/b.jpg and does not become b.jpg. Skipped folders are matched by the place they
    // lead to, so in/sub/../out still excludes in/out, and naming a folder below a skipped one
    // brings nothing back.
    const Case cases[] = {
        {"a file named directly and through its folder", {(dir_ / "in" / "a.jpg").string(), in},
         FolderExpansion::Walk::ownPictures, {}, {"a.jpg"}},
        {"overlapping folders", {in, sub, in}, FolderExpansion::Walk::everyFolder, {out},
         {"a.jpg", "sub/b.jpg"}},
        {"the output folder below the input", {in}, FolderExpansion::Walk::everyFolder, {out},
         {"a.jpg", "sub/b.jpg"}},
        {"the output folder reached by another path", {in}, FolderExpansion::Walk::everyFolder,
         {(dir_ / "in" / "sub" / ".." / "out").string()}, {"a.jpg", "sub/b.jpg"}},
        {"a folder inside the output folder", {(dir_ / "in" / "out" / "deeper").string()},
         FolderExpansion::Walk::everyFolder, {out}, {}},
        {"the app's capped walk skips nothing it is not told to", {in}, FolderExpansion::Walk::capped, {},
         {"a.jpg", "out/a-enhanced-2x.jpg", "out/deeper/c.jpg", "sub/b.jpg"}},
    };
    for (const auto& c : cases) {
        // Adds the row's description to failures inside this pass, including those raised within
        // relatives.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(relatives(FolderExpansion::expandWithLayout(c.paths, c.walk, c.skipped)), c.relatives);
    }
}
