/*
 * Checks how a picture is copied into the "Velmora" folder of the user's picture library, from
 * finding that folder to giving the copy a free name. PictureLibrary works out the folder from
 * environment variables and the user-dirs.dirs file, FilePlacement makes a hidden file and moves
 * it without replacing anything, and PhotosSaver is tested as the entry point for whole saves. The
 * environment is the state these tests share: the folder is worked out anew after a variable
 * changes, so a test can redirect it half way through. ScopedEnvironment therefore has to restore
 * the variables before the next test in the process runs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "output/photos/FilePlacement.h"
#include "output/photos/PhotosSaver.h"
#include "output/photos/PictureLibrary.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    ~ScopedEnvironment() {
        for (auto& [name, value] : saved_) {
            // A variable that was not set before is removed again; setting it to an empty text
            // would leave it defined for the tests that follow.
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first change of a name records its value. On a second call the environment
        // holds the test's own value, and saving that would lose the one to be restored.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            // Copied into a string at once, because the pointer from getenv may become invalid
            // with the next setenv or unsetenv.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }

private:
    // Three states per name: no entry means untouched, an entry without a value means it was
    // unset, an entry with a value holds the old text.
    std::map<std::string, std::optional<std::string>> saved_;
};

using support::readFile;

using support::writeFile;

// Returns a set so that comparisons do not depend on the order of the directory. Hidden files
// count as well, so a forgotten temporary file breaks an exact comparison.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Joins the seconds and nanoseconds of stat and cuts the latter down to the resolution of
// TimePoint, so that two readings of an unchanged file compare equal.
TimePoint modificationTime(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return TimePoint(std::chrono::seconds(info.st_mtim.tv_sec) +
                     std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

class PhotosSaverTest : public ::testing::Test {
protected:
    // Creates the folder for the sources and nothing else. The library folder and its parent stay
    // absent, so a save or authorize has to make both.
    void SetUp() override {
        root_ = folder_.path();
        pictures_ = root_ / "Pictures";
        library_ = pictures_ / "Velmora";
        sources_ = root_ / "sources";
        fs::create_directories(sources_);
        env_.set("VELMORA_PICTURES_DIR", pictures_.string());
    }

    fs::path source(const std::string& name, const std::string& bytes = "JPEG bytes") {
        auto path = sources_ / name;
        writeFile(path, bytes);
        return path;
    }

    ScopedEnvironment env_;
    support::TempFolder folder_{"velmora-photos"};
    fs::path root_, pictures_, library_, sources_;
};

TEST(PhotosSaverFailure, DescriptionsAreTheUserFacingTexts) {
    ScopedEnvironment env;
    // The last part of this folder, "Bilder", has to appear in the second message, which names the
    // library the way a file manager would. The first message shows the path it was handed.
    env.set("VELMORA_PICTURES_DIR", "/srv/shared/Bilder");
    auto denied = PhotosSaver::Failure::denied("~/Pictures/Velmora", "permission denied");
    EXPECT_EQ(denied.kind(), PhotosSaver::Failure::Kind::denied);
    EXPECT_STREQ(denied.what(), "Velmora cannot write to \u201C~/Pictures/Velmora\u201D: permission denied.");

    auto failed = PhotosSaver::Failure::failed("No space left on device");
    EXPECT_EQ(failed.kind(), PhotosSaver::Failure::Kind::failed);
    // The payload keeps the bare reason, while what() wraps it in the sentence for the user.
    EXPECT_EQ(failed.payload(), "No space left on device");
    EXPECT_STREQ(failed.what(), "The picture could not be added to Bilder \u203A Velmora: No space left on device");
}

TEST_F(PhotosSaverTest, AuthorizeMakesTheLibraryFolder) {
    EXPECT_FALSE(fs::exists(library_));
    EXPECT_TRUE(PhotosSaver::authorize());
    EXPECT_TRUE(fs::is_directory(library_));
}

TEST_F(PhotosSaverTest, CopiesUnderItsOwnNameAndLeavesTheSourceAlone) {
    // The length is passed because the text contains null bytes, at which a plain conversion would
    // stop. The 21 bytes are the 20 written here and the literal's closing null.
    auto file = source("Garden house.jpg", std::string("\xFF\xD8\x00 binary \x00 content", 21));
    auto before = modificationTime(file);

    auto placed = PhotosSaver::save(file);

    EXPECT_EQ(placed, library_ / "Garden house.jpg");
    EXPECT_EQ(readFile(placed), readFile(file));
    EXPECT_EQ(readFile(file), std::string("\xFF\xD8\x00 binary \x00 content", 21));
    EXPECT_EQ(modificationTime(file), before);
    // An exact match, so it also shows that no hidden temporary file stayed beside the copy.
    EXPECT_EQ(namesIn(library_), std::set<std::string>{"Garden house.jpg"});
}

TEST_F(PhotosSaverTest, TakenNamesGetTheNextFreeNumberAndAreNeverOverwritten) {
    struct Case {
        std::string name;
        std::vector<std::string> expected;  // names of three saves in a row
    };
    // The number goes before the last extension only, so "archive.tar.gz" becomes "archive.tar
    // 2.gz", and to the very end when there is none. Stems with accents and Japanese characters
    // must come through unchanged.
    const std::vector<Case> cases = {
        {"IMG_0042-enhanced-2x.jpg",
         {"IMG_0042-enhanced-2x.jpg", "IMG_0042-enhanced-2x 2.jpg", "IMG_0042-enhanced-2x 3.jpg"}},
        {"Été à Zürich – 東京.jpg", {"Été à Zürich – 東京.jpg", "Été à Zürich – 東京 2.jpg", "Été à Zürich – 東京 3.jpg"}},
        {"archive.tar.gz", {"archive.tar.gz", "archive.tar 2.gz", "archive.tar 3.gz"}},
        {"notes", {"notes", "notes 2", "notes 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = source(c.name, "content of " + c.name);
        // The same source is saved three times. Identical content is no reason to reuse an earlier
        // copy: each save gets a file of its own.
        for (const auto& expected : c.expected) EXPECT_EQ(PhotosSaver::save(file), library_ / expected);
    }

    // A file of the library that holds the wanted name keeps its bytes.
    writeFile(library_ / "Sunset cottage.jpg", "someone else's picture");
    auto placed = PhotosSaver::save(source("Sunset cottage.jpg", "ours"));
    EXPECT_EQ(placed, library_ / "Sunset cottage 2.jpg");
    EXPECT_EQ(readFile(library_ / "Sunset cottage.jpg"), "someone else's picture");
    EXPECT_EQ(readFile(placed), "ours");
}

TEST_F(PhotosSaverTest, RacingSavesEachGetTheirOwnCompleteFile) {
    // 2,097,159 bytes: the odd 7 at the end make the last piece of the copy a short one for any
    // even buffer size, so a lost tail would show.
    const std::string bytes((2 << 20) + 7, 'x');  // several reads and writes per copy
    auto file = source("Evening hills.jpg", bytes);
    constexpr int count = 6;
    std::vector<fs::path> placed(count);
    std::vector<std::thread> threads;
    // The library folder does not exist yet, so the threads also compete to create it. Each writes
    // to its own element of the vector, which was sized beforehand.
    for (int i = 0; i < count; ++i) threads.emplace_back([&, i] { placed[i] = PhotosSaver::save(file); });
    for (auto& t : threads) t.join();

    std::set<std::string> expected = {"Evening hills.jpg"};
    for (int n = 2; n <= count; ++n) expected.insert("Evening hills " + std::to_string(n) + ".jpg");
    EXPECT_EQ(namesIn(library_), expected);
    // The returned paths must differ as well: the right files in the folder would not reveal two
    // callers being told the same name.
    EXPECT_EQ(std::set<fs::path>(placed.begin(), placed.end()).size(), std::size_t(count));
    for (const auto& p : placed) EXPECT_EQ(readFile(p), bytes);
}

TEST_F(PhotosSaverTest, ModificationTimeIsTheTimeOfSaving) {
    using namespace std::chrono;
    // Copies show as the newest pictures in file managers, whatever the
    // capture date or the source's own file time.
    auto file = source("dated.jpg");
    // UTIME_OMIT leaves the access time as it is; the second entry sets the modification time to
    // the start of 2001 in UTC.
    timespec times[2] = {{0, UTIME_OMIT}, {978307200, 0}};  // source from 2001
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // Five seconds of slack, because the time stamps of a file system can be coarser than the
    // system clock and lie slightly before it.
    auto start = system_clock::now() - seconds{5};
    Location place;
    place.latitude = 46.0;
    place.longitude = 7.5;
    TimePoint captured = sys_days{year{2019} / 6 / 10} + hours{16} + minutes{30};
    // Neither the capture date of 2019 nor the source's time of 2001 may reach the copy; both lie
    // far before the start. The second save passes a place without a date, to show that this
    // changes nothing either.
    EXPECT_GE(modificationTime(PhotosSaver::save(file, captured)), start);
    EXPECT_GE(modificationTime(PhotosSaver::save(file, std::nullopt, place)), start);
}

TEST_F(PhotosSaverTest, DeniedWhenTheLibraryFolderCannotBeMade) {
    auto file = source("a.jpg");
    // The pictures folder lies below a plain file.
    writeFile(root_ / "plain", "x");
    // A folder cannot be made below a plain file, whatever the user's rights are, so this case
    // also works when the tests run as root.
    env_.set("VELMORA_PICTURES_DIR", (root_ / "plain" / "Pictures").string());
    EXPECT_FALSE(PhotosSaver::authorize());
    try {
        PhotosSaver::save(file);
        FAIL() << "save went through";
    } catch (const PhotosSaver::Failure& f) {
        // The message names the folder and the system's reason.
        EXPECT_EQ(f.kind(), PhotosSaver::Failure::Kind::denied);
        EXPECT_EQ(f.message(), "Velmora cannot write to \u201C" + (root_ / "plain" / "Pictures" / "Velmora").string() +
                                   "\u201D: not a directory.");
    }
    // With the home folder moved to the test's root, the same path now lies below it and is
    // shortened to "~". refusal() yields the same failure without a picture to save.
    env_.set("HOME", root_.string());
    EXPECT_EQ(PhotosSaver::refusal()->message(),
              "Velmora cannot write to \u201C~/plain/Pictures/Velmora\u201D: not a directory.");

    // "Velmora" exists but is a file, not a folder: left as it is.
    env_.set("VELMORA_PICTURES_DIR", pictures_.string());
    fs::create_directories(pictures_);
    // Here the final name itself is occupied by a file. The save must fail and not clear it away,
    // which the unchanged bytes below confirm.
    writeFile(library_, "not a folder");
    EXPECT_FALSE(PhotosSaver::authorize());
    EXPECT_THROW(PhotosSaver::save(file), PhotosSaver::Failure);
    EXPECT_EQ(readFile(library_), "not a folder");
    EXPECT_EQ(readFile(file), "JPEG bytes");
}

TEST_F(PhotosSaverTest, FailedCopiesCarryTheSystemTextAndLeaveNothingBehind) {
    struct Case {
        fs::path file;
        std::string description;
    };
    fs::create_directories(sources_ / "a folder.jpg");
    // Both sources fail for a reason of their own while the library is fine, so the kind is
    // "failed" and not "denied". On Linux a folder can be opened for reading and reports "Is a
    // directory" only when read, so that failure may come after a copy has begun.
    const std::vector<Case> cases = {
        {sources_ / "missing.jpg", "No such file or directory"},
        {sources_ / "a folder.jpg", "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            PhotosSaver::save(c.file);
            FAIL() << "save went through";
        } catch (const PhotosSaver::Failure& f) {
            EXPECT_EQ(f.kind(), PhotosSaver::Failure::Kind::failed);
            EXPECT_EQ(f.message(), "The picture could not be added to Pictures \u203A Velmora: " + c.description);
        }
        // The listing works only if the library folder exists: it was made, but neither a visible
        // nor a hidden file remains in it.
        EXPECT_TRUE(namesIn(library_).empty());
    }

    // The longest possible name is free once; its " 2" variant would be too
    // long for the file system, so its stem is shortened, never half a
    // character of it.
    auto longName = std::string(251, 'n') + ".jpg";
    // 251 + 4 bytes reach the limit of 255 exactly. The second name needs two more for " 2", so
    // two letters go: 249 + 2 + 4 = 255.
    auto file = source(longName);
    EXPECT_EQ(PhotosSaver::save(file), library_ / longName);
    EXPECT_EQ(PhotosSaver::save(file), library_ / (std::string(249, 'n') + " 2.jpg"));
    std::string japanese;
    for (int i = 0; i < 83; ++i) japanese += "\u5199";  // 249 bytes
    // The leading "a" shifts the three-byte characters: 1 + 249 + 4 = 254 bytes fit, but " 2"
    // makes it 256. One byte too many costs a whole character, so 246 bytes of them stay and the
    // name has 253.
    auto wide = source("a" + japanese + ".jpg");
    EXPECT_EQ(PhotosSaver::save(wide), library_ / ("a" + japanese + ".jpg"));
    EXPECT_EQ(PhotosSaver::save(wide), library_ / ("a" + japanese.substr(0, 246) + " 2.jpg"));
    EXPECT_EQ(namesIn(library_).size(), 4u);
}

TEST(FilePlacement, MoveNeverReplacesAnExistingName) {
    const support::TempFolder folder("velmora-place");
    const fs::path dir = folder.path();
    auto temp = FilePlacement::createHidden(dir, ".jpg");
    // createHidden hands back an open descriptor along with the path, and the caller has to close
    // it.
    ASSERT_GE(temp.fd, 0);
    ::close(temp.fd);
    EXPECT_TRUE(temp.path.filename().string().starts_with(".vlm-"));
    writeFile(dir / "taken.jpg", "old");
    // A taken name is reported as false, with the temporary file still in place, so the caller can
    // try the next name with the same file.
    EXPECT_FALSE(FilePlacement::moveNoReplace(temp.path, dir / "taken.jpg"));
    EXPECT_TRUE(fs::exists(temp.path));
    EXPECT_EQ(readFile(dir / "taken.jpg"), "old");
    EXPECT_TRUE(FilePlacement::moveNoReplace(temp.path, dir / "free.jpg"));
    EXPECT_FALSE(fs::exists(temp.path));
}

// --- where the library is -------------------------------------------------

TEST(PictureLibraryUserDirs, ReadsEntriesTheWayXdgUserDirsDoes) {
    // Used just to replace $HOME in the text; the folder need not exist.
    const fs::path home = "/home/ana";
    struct Case {
        std::string text;
        std::optional<fs::path> expected;
    };
    // A value counts when it stands in double quotes and starts with $HOME/ or a slash; blanks
    // around the key and the equals sign do no harm, and a backslash keeps the next character. The
    // last valid line wins: "Fotos 2024" replaces "Fotos", but a later relative "Fotos" is skipped
    // and the earlier one stays. The key must match in full, so XDG_PICTURES_DIRS is another
    // entry.
    const std::vector<Case> cases = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home / "Bilder"},
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_PICTURES_DIR=\"$HOME/Images perso\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         home / "Images perso"},
        {"  XDG_PICTURES_DIR =\t\"/srv/photos\"", fs::path("/srv/photos")},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"best\\\" pics\"\n", home / "My \"best\" pics"},
        {"XDG_PICTURES_DIR=\"$HOME/Fotos\"\nXDG_PICTURES_DIR=\"$HOME/Fotos 2024\"\n", home / "Fotos 2024"},
        {"XDG_PICTURES_DIR=\"$HOME/Fotos\"\nXDG_PICTURES_DIR=\"Fotos\"\n", home / "Fotos"},  // invalid later line
        {"XDG_PICTURES_DIR=$HOME/Fotos\n", std::nullopt},                                  // no quotes
        {"XDG_PICTURES_DIR=\"~/Fotos\"\n", std::nullopt},
        {"#XDG_PICTURES_DIR=\"$HOME/Fotos\"\n", std::nullopt},
        {"XDG_PICTURES_DIRS=\"$HOME/Fotos\"\n", std::nullopt},
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt},  // disabled: the home folder itself
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PictureLibrary::userDir(c.text, "XDG_PICTURES_DIR", home), c.expected);
    }
}

TEST(PictureLibraryFolder, FollowsTheEnvironmentAndUserDirs) {
    const support::TempFolder folder("velmora-xdg");
    const fs::path root = folder.path();
    fs::path home = root / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(root / "config");

    ScopedEnvironment env;
    // The three variables that decide the folder are all set or cleared, so that the settings of
    // the machine running the tests cannot leak in.
    env.set("HOME", home.string());
    env.set("VELMORA_PICTURES_DIR", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);

    // No user-dirs.dirs anywhere.
    EXPECT_EQ(PictureLibrary::picturesFolder(), home / "Pictures");
    EXPECT_EQ(PictureLibrary::velmoraFolder(), home / "Pictures" / "Velmora");

    // ~/.config is the default configuration folder.
    writeFile(home / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(PictureLibrary::picturesFolder(), home / "Bilder");

    // XDG_CONFIG_HOME wins over ~/.config; a relative one is ignored.
    writeFile(root / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Photos de vacances\"\n");
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    EXPECT_EQ(PictureLibrary::picturesFolder(), home / "Photos de vacances");
    // A folder "config" with a valid file does exist below the root, but a relative value is
    // passed over, so the entry from ~/.config applies again.
    env.set("XDG_CONFIG_HOME", "config");
    EXPECT_EQ(PictureLibrary::picturesFolder(), home / "Bilder");

    // The application's own variable wins when it is not empty.
    env.set("VELMORA_PICTURES_DIR", "");
    // An empty variable counts as unset; the folder does not become an empty path.
    EXPECT_EQ(PictureLibrary::picturesFolder(), home / "Bilder");
    // This folder does not exist. The library path is worked out without looking for it; making it
    // is left to the saver.
    env.set("VELMORA_PICTURES_DIR", (root / "elsewhere").string());
    EXPECT_EQ(PictureLibrary::velmoraFolder(), root / "elsewhere" / "Velmora");
}

TEST(PictureLibraryFolder, IsShownTheWayFileManagersShowIt) {
    ScopedEnvironment env;
    env.set("HOME", "/home/ana");
    // The closing slash leaves the path without a last part, so taking the file name as it stands
    // would give an empty text where "Bilder" is expected.
    env.set("VELMORA_PICTURES_DIR", "/home/ana/Bilder/");
    EXPECT_EQ(PictureLibrary::shownName(), "Bilder \u203A Velmora");
    EXPECT_EQ(PictureLibrary::shownPath(PictureLibrary::velmoraFolder()), "~/Bilder/Velmora");
    EXPECT_EQ(PictureLibrary::shownPath("/home/ana"), "~");
    // Only below the home folder, not beside it.
    EXPECT_EQ(PictureLibrary::shownPath("/home/anabel/Pictures"), "/home/anabel/Pictures");
    // Dots are resolved in the text of the path before it is shown, and outside the home folder
    // the full path remains.
    EXPECT_EQ(PictureLibrary::shownPath("/srv/../srv/photos"), "/srv/photos");
}

}  // namespace
