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

class FolderWalk : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = folder_.path();
    }

    // Only the name matters to a walk: the files stay empty.
    void touch(const std::string& relative) {
        fs::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative) << "";
    }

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
    for (size_t i = 0; i < limit + 5; ++i) touch("in/big/p" + std::to_string(10000 + i) + ".jpg");
    touch("in/big/zz/last.jpg");
    touch("in/small/one.jpg");

    const auto every = FolderExpansion::expandWithLayout({(dir_ / "in").string()}, FolderExpansion::Walk::everyFolder);
    ASSERT_EQ(every.files.size(), limit + 2);
    EXPECT_EQ(every.files[limit - 1].relative, "big/p" + std::to_string(10000 + limit - 1) + ".jpg");
    EXPECT_EQ(every.files[limit].relative, "big/zz/last.jpg");
    EXPECT_EQ(every.files[limit + 1].relative, "small/one.jpg");
    EXPECT_EQ(every.crowdedFolders, (std::vector<std::string>{(dir_ / "in" / "big").string()}));

    // The capped walk stops for good once the output holds the limit.
    const auto capped = FolderExpansion::expandWithLayout({(dir_ / "in").string()}, FolderExpansion::Walk::capped);
    EXPECT_EQ(capped.files.size(), limit);
}
