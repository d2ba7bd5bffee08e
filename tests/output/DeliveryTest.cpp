// Delivery into a folder: naming, never overwriting, the hidden temporary
// file, every failure, and several savers racing for the same name.

#include "output/Delivery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "core/EnhanceError.h"
#include "support/MetadataFixtures.h"
#include "imaging/metadata/MetadataReader.h"
#include "output/Uuid.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using fixtures::TempFolder;

// Sorted, because directory_iterator gives no fixed order and the racing test compares the result
// with a sorted list. Dot files are listed too, so a temporary file left behind would change the
// counts taken from this list.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Looks for the prefix that Delivery::temporaryName gives its names; if that prefix changes, this
// check would find nothing and pass for the wrong reason.
bool hasTemporaryFiles(const fs::path& folder) {
    auto names = namesIn(folder);
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".vlm-"); });
}

// One case per way of moving: renameat2, and the fall-backs for file
// systems without it or without hard links.
class DeliveryToFolder : public ::testing::TestWithParam<MoveMethod> {
protected:
    DeliveryOptions options() const {
        DeliveryOptions o;
        o.moveMethod = GetParam();
        return o;
    }
    // The source here is no more than a path: file() creates nothing, and the stem of the
    // delivered name comes from that path.
    std::string deliver(const DeliveryOptions& o, const Bitmap& picture = fixtures::gradientBitmap(24, 16)) {
        return Delivery::deliver(picture, source, properties, settings, out.path().string(), o);
    }

    // Kept apart from the folder of the source, so that counting the names in it counts what the
    // delivery and the test itself put there.
    TempFolder out;
    TempFolder in;
    // Built from the member above, so it must stay declared after it: members are initialised in
    // the order of their declaration.
    std::string source = in.file("photo.heic");
    PropertyDictionary properties = fixtures::cameraProperties();
    EnhanceSettings settings;  // 2×, JPEG, quality 0.9
};

TEST_P(DeliveryToFolder, TakesTheFirstFreeNameAndNeverTouchesExistingFiles) {
    std::string first = deliver(options());
    EXPECT_EQ(first, out.file("photo-enhanced-2x.jpg"));
    std::string firstBytes = fixtures::readFile(first);

    EXPECT_EQ(deliver(options()), out.file("photo-enhanced-2x 2.jpg"));
    EXPECT_EQ(fixtures::readFile(first), firstBytes);

    // Someone else's file, and a dangling link, hold the next names.
    std::ofstream(out.file("photo-enhanced-2x 3.jpg")) << "someone else's";
    // The link points to a name that does not exist. A check that follows links would call this
    // name free, yet the directory entry is taken, so delivery has to go on to number 5.
    fs::create_symlink(out.file("gone"), out.file("photo-enhanced-2x 4.jpg"));
    EXPECT_EQ(deliver(options()), out.file("photo-enhanced-2x 5.jpg"));
    EXPECT_EQ(fixtures::readFile(out.file("photo-enhanced-2x 3.jpg")), "someone else's");
    EXPECT_TRUE(fs::is_symlink(out.file("photo-enhanced-2x 4.jpg")));
    EXPECT_FALSE(hasTemporaryFiles(out.path()));

    // The delivered file carries the source's metadata.
    auto exif = Properties::dictionary(Metadata::read(first), "{Exif}");
    // The date comes from the source's properties, while the width of 24 is that of the delivered
    // bitmap, not of the camera picture.
    EXPECT_EQ(Properties::text(exif, "DateTimeOriginal"), "2026:06:10 17:30:00");
    EXPECT_EQ(Properties::number(exif, "PixelXDimension"), 24.0);
}

// The source lies in the target folder itself. The suffix gives the result a name of its own, so
// "photo.jpg" is neither replaced nor counted as a taken name.
TEST_P(DeliveryToFolder, SavesBesideTheSourceWithoutTouchingIt) {
    std::string beside = out.file("photo.jpg");
    std::ofstream(beside) << "original";
    std::string result = Delivery::deliver(fixtures::gradientBitmap(24, 16), beside, properties, settings,
                                           out.path().string(), options());
    EXPECT_EQ(result, out.file("photo-enhanced-2x.jpg"));
    EXPECT_EQ(fixtures::readFile(beside), "original");
}

TEST_P(DeliveryToFolder, UsesJpegWhenTheFormatCannotBeWritten) {
    settings.format = ExportFormat::heic;
    settings.factor = UpscaleFactor::x4;
    DeliveryOptions o = options();
    // The hook stands in for the real check of the encoders. Refusing HEIC must change both the
    // extension and the bytes: FF D8 is the marker that starts a JPEG file.
    o.canWrite = [](ExportFormat f) { return f != ExportFormat::heic; };
    std::string result = deliver(o);
    EXPECT_EQ(result, out.file("photo-enhanced-4x.jpg"));
    EXPECT_EQ(fixtures::readFile(result).substr(0, 2), "\xFF\xD8");

    // An empty function brings back the built-in check. The settings still ask for HEIC, since the
    // fall-back did not alter them, and the other extension makes this a free name without a
    // number.
    o.canWrite = {};
    EXPECT_EQ(deliver(o), out.file("photo-enhanced-4x.heic"));
}

// Another saver takes each name between our look and our move.
TEST_P(DeliveryToFolder, GivesUpAfterFiftyTakenNames) {
    DeliveryOptions o = options();
    int moves = 0;
    // Runs with the chosen target just before the move. Creating the file here makes the move
    // itself find the name taken, which a look at the folder beforehand could not have shown.
    o.beforeMove = [&](const std::string& target) {
        ++moves;
        std::ofstream(target) << "taken";
    };
    try {
        deliver(o);
        ADD_FAILURE() << "no error";
    } catch (const EnhanceError& e) {
        EXPECT_EQ(e, EnhanceError::write("no free file name"));
        EXPECT_EQ(e.message(), "The file could not be written: no free file name");
    }
    EXPECT_EQ(moves, 50);
    EXPECT_FALSE(hasTemporaryFiles(out.path()));
    // These are the files the hook planted: the plain name and the numbers 2 to 50. Nothing of the
    // delivery itself remains among them.
    EXPECT_EQ(namesIn(out.path()).size(), 50u);

    // A name that frees up in time is taken.
    TempFolder again;
    // Calls 1 and 2 plant a file, call 3 does not. With three attempts allowed, the last one
    // succeeds and takes " 3", which shows that the limit counts tries and includes the final one.
    int calls = 0;
    o.maxAttempts = 3;
    o.beforeMove = [&](const std::string& target) {
        if (++calls < 3) std::ofstream(target) << "taken";
    };
    EXPECT_EQ(Delivery::deliver(fixtures::gradientBitmap(8, 8), source, {}, settings, again.path().string(), o),
              again.file("photo-enhanced-2x 3.jpg"));
}

TEST_P(DeliveryToFolder, FailuresLeaveNothingBehind) {
    // The writer fails: its encode error, unchanged.
    Bitmap broken = fixtures::gradientBitmap(8, 8);
    // Twelve bytes hold three pixels of four bytes, far fewer than 8 × 8 pixels need, so the
    // writer has to refuse the bitmap.
    broken.pixels.resize(12);
    EXPECT_THROW(
        {
            try {
                // The inner catch compares the whole error, then throws it again; without that the
                // surrounding EXPECT_THROW would see no exception and fail.
                deliver(options(), broken);
            } catch (const EnhanceError& e) {
                EXPECT_EQ(e, EnhanceError::encode("JPEG"));
                throw;
            }
        },
        EnhanceError);
    EXPECT_TRUE(namesIn(out.path()).empty());

    // The folder does not exist.
    EXPECT_THROW(Delivery::deliver(fixtures::gradientBitmap(8, 8), source, {}, settings, out.file("missing"),
                                   options()),
                 EnhanceError);
    // A missing target folder is an error; delivery does not create it.
    EXPECT_FALSE(fs::exists(out.file("missing")));

    // The move fails for another reason than a taken name: the folder
    // vanished from under it.
    DeliveryOptions o = options();
    // fs::remove takes away a folder only when it is empty, so whatever delivery has placed there
    // so far goes first. The move then fails with the system's "No such file or directory", which
    // must end the attempts at once instead of leading to the next number.
    o.beforeMove = [&](const std::string&) {
        for (const auto& entry : fs::directory_iterator(out.path())) fs::remove(entry.path());
        fs::remove(out.path());
    };
    try {
        deliver(o);
        ADD_FAILURE() << "no error";
    } catch (const EnhanceError& e) {
        EXPECT_EQ(e.kind(), EnhanceError::Kind::write);
        EXPECT_EQ(e.message(), "The file could not be written: No such file or directory");
    }
    EXPECT_FALSE(fs::exists(out.path()));
}

// An 80-character Japanese stem (240 bytes) leaves no room for the suffix in
// a 255-byte name: the stem is shortened, and numbered names fit as well.
TEST_P(DeliveryToFolder, ShortensNamesTooLongForTheFolder) {
    std::string stem;
    // U+5199 takes three bytes in UTF-8, so 80 of them make the 240 bytes.
    for (int i = 0; i < 80; ++i) stem += "\u5199";
    source = in.file(stem + ".heic");
    const std::string first = deliver(options());
    const std::string second = deliver(options());
    // "-enhanced-2x.jpg" takes 16 bytes and leaves 239 for the stem. That would cut a character
    // apart, so 79 whole characters, 237 bytes, remain. With " 2" the room is 255 - 18 = 237,
    // which the same stem fills exactly.
    EXPECT_EQ(first, out.file(stem.substr(0, 237) + "-enhanced-2x.jpg"));
    EXPECT_EQ(second, out.file(stem.substr(0, 237) + "-enhanced-2x 2.jpg"));
    EXPECT_EQ(namesIn(out.path()).size(), 2u);
}

TEST_P(DeliveryToFolder, SaversRacingForOneNameEachGetTheirOwnFile) {
    constexpr int savers = 8;
    // Sized before the threads start: each thread writes just its own element, so no lock is
    // needed.
    std::vector<std::string> results(savers);
    std::vector<std::thread> threads;
    DeliveryOptions o = options();
    // Everybody looks before anybody moves, so that all contend for the same
    // names.
    std::atomic<int> arrived{0};
    // Works as a barrier on the first round: a saver counts itself in and waits until all eight
    // have chosen a target. Later calls, made after a lost race, find the count complete and pass
    // straight through.
    o.beforeMove = [&](const std::string&) {
        if (arrived.load() < savers) {
            ++arrived;
            while (arrived.load() < savers) std::this_thread::yield();
        }
    };
    for (int i = 0; i < savers; ++i)
        threads.emplace_back([&, i] {
            Bitmap picture = fixtures::gradientBitmap(24 + i, 16);  // each saver's own picture
            try {
                results[std::size_t(i)] = deliver(o, picture);
            } catch (const std::exception& e) {
                // An exception that leaves a thread function ends the whole process, so it is
                // turned into a text that the checks on the results then reject.
                results[std::size_t(i)] = std::string("error: ") + e.what();
            }
        });
    for (auto& t : threads) t.join();

    std::set<std::string> distinct(results.begin(), results.end());
    EXPECT_EQ(distinct.size(), std::size_t(savers));
    std::vector<std::string> expected{"photo-enhanced-2x.jpg"};
    for (int n = 2; n <= savers; ++n) expected.push_back("photo-enhanced-2x " + std::to_string(n) + ".jpg");
    // Needed because a space sorts before a full stop: "photo-enhanced-2x 2.jpg" comes ahead of
    // "photo-enhanced-2x.jpg".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(out.path()), expected);
    // Each file is the picture of the saver that was told its name.
    for (int i = 0; i < savers; ++i) {
        // Saver i drew a picture 24 + i wide, so the width in the file tells whose picture it is.
        // Distinct names alone would not show that two savers had swapped their files.
        auto exif = Properties::dictionary(Metadata::read(results[std::size_t(i)]), "{Exif}");
        EXPECT_EQ(Properties::number(exif, "PixelXDimension"), double(24 + i)) << results[std::size_t(i)];
    }
}

INSTANTIATE_TEST_SUITE_P(MoveMethods, DeliveryToFolder,
                         ::testing::Values(MoveMethod::renameNoReplace, MoveMethod::linkThenUnlink,
                                           MoveMethod::reserveThenRename),
                         [](const auto& info) {
                             // The text becomes part of the test's name, where googletest accepts
                             // letters, digits and underscores.
                             switch (info.param) {
                                 case MoveMethod::renameNoReplace: return "renameNoReplace";
                                 case MoveMethod::linkThenUnlink: return "linkThenUnlink";
                                 case MoveMethod::reserveThenRename: return "reserveThenRename";
                             }
                             return "";
                         });

TEST(DeliveryNames, TemporaryNamesAreHiddenAndFresh) {
    // The form of a random UUID, version 4, in capitals: the third group starts with 4 and the
    // fourth with 8, 9, A or B. The leading dot is what hides the file.
    std::regex form(R"(\.vlm-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\.heic)");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string name = Delivery::temporaryName(ExportFormat::heic);
        EXPECT_TRUE(std::regex_match(name, form)) << name;
        seen.insert(name);
    }
    // A repeated name would be swallowed by the set and leave fewer than 1000.
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_THAT(Delivery::temporaryName(ExportFormat::png), ::testing::EndsWith(".png"));
    EXPECT_THAT(Delivery::temporaryName(ExportFormat::jpeg), ::testing::EndsWith(".jpg"));
}

}  // namespace
}  // namespace velmora
