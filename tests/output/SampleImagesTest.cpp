#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "core/CaptureInfo.h"
#include "imaging/codec/ImageSource.h"
#include "imaging/metadata/MetadataReader.h"
#include "output/samples/SampleImages.h"
#include "output/samples/SplitMix64.h"
#include "support/TempFolder.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// A temporary folder for one test.
using support::TempFolder;

std::uint64_t fnv1a(const PixelBuffer& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (auto b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// A picture whose bytes are a fixed function of the position; the fourth
// byte holds a marker so that changes to it show.
Bitmap pattern(int width, int height, std::uint8_t fourth = 0x5A) {
    std::vector<std::uint8_t> bytes(std::size_t(width * height * 4));
    for (int i = 0; i < width * height; ++i) {
        bytes[std::size_t(4 * i)] = std::uint8_t(i * 7);
        bytes[std::size_t(4 * i + 1)] = std::uint8_t(i * 13 + 40);
        bytes[std::size_t(4 * i + 2)] = std::uint8_t(255 - i * 3);
        bytes[std::size_t(4 * i + 3)] = fourth;
    }
    return *SampleImages::makeImage(std::move(bytes), width, height);
}

Bitmap uniform(int width, int height, std::uint8_t value) {
    return *SampleImages::makeImage(std::vector<std::uint8_t>(std::size_t(width * height * 4), value), width, height);
}

// Red, green, blue of the pixel at (x, y), y counted from the top.
std::array<int, 3> pixel(const Bitmap& b, double x, double y) {
    const std::uint8_t* p = b.row(std::int64_t(y)) + std::int64_t(x) * 4;
    return {p[0], p[1], p[2]};
}

std::array<int, 3> bytesOf(SampleImages::Rgb c) {
    return {int(std::lround(c.red * 255)), int(std::lround(c.green * 255)), int(std::lround(c.blue * 255))};
}

void expectNear(std::array<int, 3> actual, std::array<int, 3> expected, int tolerance = 1) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << "channel " << k;
}

// The tags of each file as exiftool reads them (numbers as numbers), in the
// order given; one exiftool run for all of them.
std::vector<nlohmann::json> exiftool(const std::vector<fs::path>& files) {
    std::string command = "exiftool -j -n";
    for (const auto& f : files) command += " '" + f.string() + "'";
    command += " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << "exiftool (libimage-exiftool-perl) is needed for this test";
    if (!pipe) return std::vector<nlohmann::json>(files.size());
    std::string text;
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << "exiftool failed: " << command;
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_array() || parsed.size() != files.size()) {
        ADD_FAILURE() << "exiftool gave no answer: " << command;
        return std::vector<nlohmann::json>(files.size());
    }
    return {parsed.begin(), parsed.end()};
}

ino_t inode(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_ino;
}

// --- the noise generator -----------------------------------------------

TEST(SplitMix64, GivesTheKnownSequence) {
    SplitMix64 fromZero(0);
    EXPECT_EQ(fromZero.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(fromZero.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(fromZero.next(), 0x06C45D188009454Full);

    // The uniform number takes the top 53 bits: (z >> 11) × 2^-53.
    SplitMix64 again(0);
    EXPECT_EQ(again.uniform(), double(0xE220A8397B1DCDAFull >> 11) / 9007199254740992.0);
    // The state wraps instead of overflowing into anything else.
    SplitMix64 top(~0ull);
    EXPECT_EQ(top.next(), SplitMix64(~0ull).next());
    EXPECT_EQ(top.state, 0x9E3779B97F4A7C14ull);
}

// --- noise -----------------------------------------------------------------

TEST(SampleNoise, FollowsTheBoxMullerRuleByteForByte) {
    // The rule worked out here step by step for the first pixel: draws u1
    // then u2 for red, green and blue in turn; the fourth byte draws nothing.
    auto picture = pattern(3, 2);
    auto noised = SampleImages::addNoise(picture, 9, 42);
    ASSERT_TRUE(noised);
    std::uint64_t state = 42;
    auto draw = [&] {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return double(z >> 11) / 9007199254740992.0;
    };
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        if (i % 4 == 3) {
            EXPECT_EQ(noised->pixels[i], 0x5A) << "byte " << i;
            continue;
        }
        double u1 = draw(), u2 = draw();
        double n = std::sqrt(-2 * std::log(std::max(u1, 1e-12))) * std::cos(2 * M_PI * u2);
        double v = std::clamp(std::round(picture.pixels[i] + 9 * n), 0.0, 255.0);
        EXPECT_EQ(noised->pixels[i], std::uint8_t(v)) << "byte " << i;
    }
}

TEST(SampleNoise, IsReproducibleAndClamped) {
    auto picture = pattern(64, 48);
    auto a = SampleImages::addNoise(picture, 9, 42);
    auto b = SampleImages::addNoise(picture, 9, 42);
    auto c = SampleImages::addNoise(picture, 9, 43);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->pixels, b->pixels);
    EXPECT_NE(a->pixels, c->pixels);
    EXPECT_EQ(a->width, 64);
    EXPECT_EQ(a->height, 48);
    EXPECT_EQ(a->alpha, AlphaKind::noneSkipLast);
    // A fixed fingerprint: the same seed gives the same bytes from run to run.
    EXPECT_EQ(fnv1a(a->pixels), 0xb53a1b817bcf026bull) << std::hex << fnv1a(a->pixels);

    // Strength 0 changes nothing.
    EXPECT_EQ(SampleImages::addNoise(picture, 0, 7)->pixels, picture.pixels);

    // Black and white pictures under strong noise stay within 0…255 and reach
    // the ends (values past them are clamped, not wrapped).
    for (std::uint8_t value : {std::uint8_t(0), std::uint8_t(255)}) {
        auto noisy = SampleImages::addNoise(uniform(32, 32, value), 60, 1);
        ASSERT_TRUE(noisy);
        int atEnd = 0, wrapped = 0;
        for (std::size_t i = 0; i < noisy->pixels.size(); ++i) {
            if (i % 4 == 3) continue;
            int v = noisy->pixels[i];
            if (v == value) ++atEnd;
            if (std::abs(v - value) > 240) ++wrapped;  // 60 × 4 sigma
        }
        EXPECT_GT(atEnd, 32 * 32 * 3 / 3) << int(value);
        EXPECT_EQ(wrapped, 0) << int(value);
    }
}

// --- pixel buffers and the reduction ----------------------------------------

TEST(SamplePixels, ReduceByFourAveragesRoundingDown) {
    // 8 × 4: the left block's red holds 0…15 (mean 7.5 → 7), green 255
    // everywhere, blue 1 in a single pixel (1/16 → 0); the right block's red
    // is 200 everywhere.
    std::vector<std::uint8_t> bytes(8 * 4 * 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            auto* p = &bytes[std::size_t((y * 8 + x) * 4)];
            p[0] = x < 4 ? std::uint8_t(y * 4 + x) : 200;
            p[1] = 255;
            p[3] = 9;
        }
    bytes[2] = 1;
    auto reduced = SampleImages::reduceByFour(*SampleImages::makeImage(bytes, 8, 4));
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->width, 2);
    EXPECT_EQ(reduced->height, 1);
    EXPECT_EQ(reduced->rowBytes, 8);
    EXPECT_EQ(reduced->pixels, (std::vector<std::uint8_t>{7, 255, 0, 255, 200, 255, 0, 255}));

    // Sides below four give one pixel; 1603 × 7 gives 400 × 1.
    EXPECT_EQ(SampleImages::reduceByFour(uniform(3, 2, 16))->width, 1);
    EXPECT_EQ(SampleImages::reduceByFour(uniform(3, 2, 16))->height, 1);
    auto odd = SampleImages::reduceByFour(uniform(1603, 7, 16));
    EXPECT_EQ(odd->width, 400);
    EXPECT_EQ(odd->height, 1);
}

TEST(SamplePixels, BuffersAreCheckedAndPacked) {
    EXPECT_FALSE(SampleImages::makeImage(std::vector<std::uint8_t>(15), 2, 2));
    EXPECT_FALSE(SampleImages::makeImage({}, 0, 0));
    EXPECT_FALSE(SampleImages::makeImage(std::vector<std::uint8_t>(16), -2, -2));

    // A picture with padded rows comes out packed; straight alpha is laid
    // over black.
    Bitmap padded;
    padded.width = 1;
    padded.height = 2;
    padded.rowBytes = 8;
    padded.alpha = AlphaKind::last;
    padded.pixels = {200, 100, 50, 128, 0xEE, 0xEE, 0xEE, 0xEE, 10, 20, 30, 255, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(SampleImages::rgba(padded), (std::vector<std::uint8_t>{100, 50, 25, 255, 10, 20, 30, 255}));

    Bitmap damaged = padded;
    damaged.pixels.resize(12);
    EXPECT_FALSE(SampleImages::rgba(damaged));
    EXPECT_FALSE(SampleImages::addNoise(damaged, 9, 1));
    EXPECT_FALSE(SampleImages::addNoise(uniform(2, 2, 1), std::nan(""), 1));
}

// --- the scene -----------------------------------------------------------------

TEST(SampleScene, DrawsTheLandscapeWithTheYAxisUp) {
    const double w = 1600, h = 1200;
    auto drawn = SampleImages::scene(1600, 1200, 0);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->width, 1600);
    EXPECT_EQ(drawn->height, 1200);
    auto palette = SampleImages::samples()[0];

    // Picture rows count from the top: a point at height y (upwards) is in
    // row h − y.
    auto at = [&](double x, double y) { return pixel(*drawn, x, h - 1 - y); };
    expectNear(at(5, h - 1), bytesOf(palette.skyTop), 2);                     // top of the sky
    expectNear(at(0.02 * w, 0.46 * h + 2), bytesOf(palette.horizon), 3);        // just above the hills' top
    expectNear(at(0.05 * w, 0.02 * h), bytesOf(palette.ground), 1);             // hills, bottom-left
    expectNear(at(0.8 * w, 0.74 * h + 0.06 * w), {255, 235, 115}, 1);           // the sun's centre, top-right
    expectNear(at(0.18 * w + 0.05 * w, 0.25 * h + 0.1 * 0.28 * h), {245, 237, 217}, 1);  // wall
    expectNear(at(0.18 * w + 0.5 * 0.34 * w, 0.25 * h + 0.05 * 0.28 * h), {102, 64, 38}, 1);  // door
    expectNear(at(0.18 * w + 0.5 * 0.34 * w, 0.25 * h + 1.4 * 0.28 * h), {179, 56, 46}, 1);  // roof, near its top
    // Window: pane, and its cross through the middle.
    const double wx = 0.18 * w + 0.12 * 0.34 * w, wy = 0.25 * h + 0.45 * 0.28 * h;
    expectNear(at(wx + 0.05 * 0.34 * w, wy + 0.05 * 0.28 * h), {77, 140, 217}, 1);
    expectNear(at(wx + 0.13 * 0.34 * w, wy + 0.05 * 0.28 * h), {255, 255, 255}, 1);
    // Fence rail and the white label beside the first bar.
    expectNear(at(0.56 * w + 10, 0.244 * h), {255, 255, 255}, 1);
    expectNear(at(0.62 * w + 2, 0.08 * h), {13, 13, 26}, 1);                     // first bar (10 px wide)
    expectNear(at(0.62 * w + 15, 0.08 * h), {255, 255, 255}, 1);                 // the gap after it

    // The line of text: glyph pixels in its colour, above the baseline only
    // (round letters reach a pixel or two below it).
    int textAbove = 0, textBelow = 0;
    for (int x = int(0.05 * w); x < int(0.5 * w); ++x) {
        for (int y = int(0.03 * h); y < int(0.16 * h); ++y) {
            auto p = at(x, y);
            if (std::abs(p[0] - 26) <= 2 && std::abs(p[1] - 26) <= 2 && std::abs(p[2] - 89) <= 2)
                (y >= int(0.07 * h) - 3 ? textAbove : textBelow)++;
        }
    }
    EXPECT_GT(textAbove, 2000);
    EXPECT_EQ(textBelow, 0);
}

TEST(SampleScene, VariantPicksThePaletteAndShiftsTheHills) {
    auto sunset = SampleImages::samples()[1];
    auto one = SampleImages::scene(160, 120, 1);
    auto minusOne = SampleImages::scene(160, 120, -1);
    auto four = SampleImages::scene(160, 120, 4);
    ASSERT_TRUE(one && minusOne && four);
    for (const auto* b : {&*one, &*minusOne, &*four}) expectNear(pixel(*b, 80, 0), bytesOf(sunset.skyTop), 2);
    EXPECT_NE(one->pixels, minusOne->pixels);  // sin(0.45 i + variant) differs
    EXPECT_NE(one->pixels, four->pixels);
    EXPECT_FALSE(SampleImages::scene(0, 10, 0));
    EXPECT_FALSE(SampleImages::scene(10, -1, 0));
}

// --- files --------------------------------------------------------------------

TEST(SampleTable, NamesDatesAndPlaces) {
    auto all = SampleImages::samples();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_STREQ(all[0].fileName, "Garden house.jpg");
    EXPECT_STREQ(all[1].name, "Sunset cottage");
    EXPECT_STREQ(all[2].fileName, "Evening hills.jpg");
    EXPECT_EQ(SampleImages::dateText(0), "2026:06:10 17:30:00");
    EXPECT_EQ(SampleImages::dateText(2), "2026:06:12 17:32:00");
    EXPECT_DOUBLE_EQ(SampleImages::place(2).first, 46.2);
    EXPECT_DOUBLE_EQ(SampleImages::place(2).second, 7.7);
}

TEST(SampleFiles, MadeOnceWithTheirMetadataAndReused) {
    TempFolder temp("velmora-samples");
    auto folder = temp.path() / "nested" / "Samples";
    auto files = SampleImages::makeSampleFiles(folder);
    ASSERT_EQ(files.size(), 3u);
    auto allTags = exiftool(files);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(files[std::size_t(i)], folder / SampleImages::samples()[std::size_t(i)].fileName);

        const auto& tags = allTags[std::size_t(i)];
        EXPECT_EQ(tags.value("ImageWidth", 0), 400);
        EXPECT_EQ(tags.value("ImageHeight", 0), 300);
        EXPECT_EQ(tags.value("DateTimeOriginal", ""), SampleImages::dateText(i));
        EXPECT_EQ(tags.value("OffsetTimeOriginal", ""), "+01:00");
        EXPECT_NEAR(tags.value("GPSLatitude", 0.0), 46 + 0.1 * i, 1e-6);
        EXPECT_NEAR(tags.value("GPSLongitude", 0.0), 7.5 + 0.1 * i, 1e-6);
        EXPECT_EQ(tags.value("GPSLatitudeRef", ""), "N");
        EXPECT_EQ(tags.value("GPSLongitudeRef", ""), "E");
        EXPECT_EQ(tags.value("Make", ""), "Sample");
        EXPECT_EQ(tags.value("Model", ""), "Built-in");
        EXPECT_EQ(tags.value("Orientation", 0), 1);
    }
    // The folder made here is private; only the three files are in it (no
    // temporary file stayed behind).
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Garden house.jpg", "Sunset cottage.jpg", "Evening hills.jpg"}));

    // Read back through our own reader: sample 0 was taken at 16:30:00 UTC on
    // 10 June 2026 at 46.0 N, 7.5 E.
    auto properties = Metadata::read(files[0].string());
    using namespace std::chrono;
    EXPECT_EQ(Exporter::captureDate(properties), TimePoint(sys_days{year{2026} / 6 / 10} + hours{16} + minutes{30}));
    auto location = Exporter::captureLocation(properties);
    ASSERT_TRUE(location);
    EXPECT_NEAR(location->latitude, 46.0, 1e-6);
    EXPECT_NEAR(location->longitude, 7.5, 1e-6);
    auto source = ImageSource::open(files[0].string());
    ASSERT_TRUE(source);
    auto top = source->properties(0);
    ASSERT_TRUE(top);
    EXPECT_EQ(Properties::number(*top, "PixelWidth"), 400);
    EXPECT_EQ(Properties::number(*top, "PixelHeight"), 300);

    // A second call draws nothing: the same files, untouched.
    std::vector<ino_t> inodes;
    for (auto& f : files) inodes.push_back(inode(f));
    EXPECT_EQ(SampleImages::makeSampleFiles(folder), files);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(inode(files[i]), inodes[i]);

    // A deleted sample is drawn again; the others are kept. The same seed
    // gives the same picture.
    std::ifstream before(files[1], std::ios::binary);
    std::vector<char> oldBytes{std::istreambuf_iterator<char>(before), {}};
    fs::remove(files[1]);
    EXPECT_EQ(SampleImages::makeSampleFiles(folder), files);
    EXPECT_EQ(inode(files[0]), inodes[0]);
    EXPECT_EQ(inode(files[2]), inodes[2]);
    std::ifstream after(files[1], std::ios::binary);
    EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(after), {}), oldBytes);
}

TEST(SampleFiles, WriteJPEGNeverReplacesAFileAndWritesSouthWest) {
    TempFolder temp("velmora-samples");
    auto picture = uniform(8, 6, 128);

    auto target = temp.path() / "taken.jpg";
    { std::ofstream(target) << "keep me"; }
    EXPECT_FALSE(SampleImages::writeJPEG(picture, target, 0.85, std::nullopt, std::nullopt, std::nullopt, 1));
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

    EXPECT_FALSE(SampleImages::writeJPEG(picture, temp.path() / "missing" / "a.jpg", 0.85, std::nullopt, std::nullopt,
                                         std::nullopt, 1));

    auto south = temp.path() / "south west.jpg";
    ASSERT_TRUE(SampleImages::writeJPEG(picture, south, 0.5, std::nullopt, std::nullopt,
                                        std::pair{-33.9, -70.65}, 6));
    auto tags = exiftool({south})[0];
    EXPECT_EQ(tags.value("GPSLatitudeRef", ""), "S");
    EXPECT_EQ(tags.value("GPSLongitudeRef", ""), "W");
    // exiftool signs the position by its references.
    EXPECT_NEAR(tags.value("GPSLatitude", 0.0), -33.9, 1e-6);
    EXPECT_NEAR(tags.value("GPSLongitude", 0.0), -70.65, 1e-6);
    EXPECT_EQ(tags.value("Orientation", 0), 6);
    EXPECT_FALSE(tags.contains("DateTimeOriginal"));
    EXPECT_EQ(tags.value("Make", ""), "Sample");

    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(temp.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"taken.jpg", "south west.jpg"}));
}

TEST(SampleFiles, AFolderOthersCouldHavePreparedIsNotUsed) {
    // "Samples" in a shared /tmp is a predictable name: whoever makes it first
    // decides what the application would trust as its sample pictures.
    TempFolder temp("velmora-samples");
    auto everyone = temp.path() / "everyone";
    fs::create_directory(everyone);
    fs::permissions(everyone, fs::perms::all);  // world-writable
    auto otherOwner = temp.path() / "other";
    fs::create_directory(otherOwner);
    ASSERT_EQ(::chown(otherOwner.c_str(), 65534, 65534) == 0, ::geteuid() == 0)
        << "only an administrator can give a folder away";
    auto link = temp.path() / "link";
    fs::create_directory(temp.path() / "real");
    fs::create_directory_symlink(temp.path() / "real", link);

    for (const auto& folder : {everyone, link, otherOwner}) {
        if (folder == otherOwner && ::geteuid() != 0) continue;  // cannot be set up without root
        SCOPED_TRACE(folder);
        EXPECT_TRUE(SampleImages::makeSampleFiles(folder).empty());
        EXPECT_TRUE(fs::is_empty(folder));
    }

}

TEST(SampleFiles, LiveInAFolderOfTheUsersOwnInTheTemporaryFolder) {
    const char* old = std::getenv("TMPDIR");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    TempFolder temp("velmora-samples");
    fs::permissions(temp.path(), fs::perms::all | fs::perms::sticky_bit);  // shared, as /tmp is
    setenv("TMPDIR", temp.path().c_str(), 1);
    const auto own = temp.path() / ("velmora-" + std::to_string(::geteuid()));
    EXPECT_EQ(SampleImages::samplesFolder(), own / "Samples");
    // Files already there (from an earlier run) are what the application gets.
    fs::create_directories(own / "Samples");
    fs::permissions(own, fs::perms::owner_all);
    std::vector<fs::path> expected;
    for (const auto& sample : SampleImages::samples()) {
        expected.push_back(own / "Samples" / sample.fileName);
        std::ofstream(expected.back()) << "made earlier";
    }
    EXPECT_EQ(SampleImages::sampleFiles(), expected);

    // Another user's folder under our name, or one others may write to, is
    // not used.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(SampleImages::sampleFiles().empty());
        ASSERT_EQ(::chown(own.c_str(), 0, 0), 0);
    }
    fs::permissions(own, fs::perms::all);
    EXPECT_TRUE(SampleImages::sampleFiles().empty());
    // A fresh one is made private.
    fs::remove_all(own);
    SampleImages::sampleFiles();
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);

    setenv("TMPDIR", "", 1);
    EXPECT_EQ(SampleImages::samplesFolder(), fs::path("/tmp/velmora-" + std::to_string(::geteuid())) / "Samples");
    unsetenv("TMPDIR");
    EXPECT_EQ(SampleImages::samplesFolder(), fs::path("/tmp/velmora-" + std::to_string(::geteuid())) / "Samples");
    if (saved) setenv("TMPDIR", saved->c_str(), 1);
}

}  // namespace
