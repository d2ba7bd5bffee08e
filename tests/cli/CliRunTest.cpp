// Runs the real velmora-cli on pictures the test makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <vips/vips8>

#include "imaging/Imaging.h"
#include "support/ChildProgram.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// velmora-cli with `args` as a shell reads them, standard error with
// standard output.
velmora::support::Finished run(const std::string& args) {
    // The arguments are joined on as they are, so a path among them has to go through quoted()
    // first.
    return velmora::support::runShell(std::string(VELMORA_CLI) + " " + args);
}

// Single quotes keep the shell from splitting or expanding the path. The path must not hold a
// single quote itself, as that would end the quoting early.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// GoogleTest builds a new fixture for each test, so every test has its own folder, pictures and
// model store, and a model installed by one is not seen by another.
class CliRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The test process makes and reads pictures with vips itself, so the library is set up
        // here before the first photo() call.
        velmora::Imaging::initialize();
        dir_ = folder_.path();
        // The model store stays empty so that runs take the Lanczos path.
        setenv("VELMORA_MODEL_DIR", (dir_ / "models").c_str(), 1);
    }

    // Saves a w by h JPEG whose red rises from left to right and whose green rises from top to
    // bottom, with blue fixed at 90. At w = 120 the last column has a red of 119 * 255 / 120,
    // about 252, so the values fit 8 bits. The name may contain a sub-folder, which must already
    // exist.
    fs::path photo(const std::string& name, int w, int h) {
        vips::VImage xy = vips::VImage::xyz(w, h);
        vips::VImage rgb = (xy[0] * 255 / w).bandjoin(xy[1] * 255 / h).bandjoin(xy[0] * 0 + 90).cast(VIPS_FORMAT_UCHAR);
        const auto path = dir_ / name;
        rgb.jpegsave(path.c_str());
        return path;
    }

    velmora::support::TempFolder folder_{"velmora-cli"};
    fs::path dir_;
};

}  // namespace

TEST_F(CliRun, SavesTwiceWithoutOverwritingAndKeepsTheCaptureData) {
    const auto source = photo("photo.jpg", 120, 80);
    // Needs exiftool on the path. The # makes it store the raw number 6, a quarter turn: the 120 x
    // 80 pixels are shown as 80 x 120, so the doubled picture is expected to be 160 x 240.
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -DateTimeOriginal='2026:06:10 17:30:00' "
                           "-OffsetTimeOriginal=+01:00 -GPSLatitude=46.0 -GPSLatitudeRef=N -GPSLongitude=7.5 "
                           "-GPSLongitudeRef=E -Orientation#=6 " + quoted(source)).c_str()),
              0);
    const auto out = dir_ / "out";
    auto r = run("-o " + quoted(out) + " " + quoted(source));
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(fs::exists(out / "photo-enhanced-2x.jpg")) << r.out;
    r = run("--json -o " + quoted(out) + " " + quoted(source));
    ASSERT_EQ(r.status, 0) << r.out;
    // The first run already took the plain name, so the second save gets " 2" before the extension
    // instead of replacing it.
    EXPECT_NE(r.out.find("\"output\":\"" + (out / "photo-enhanced-2x 2.jpg").string() + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"outputSize\":{\"width\":160,\"height\":240}"), std::string::npos) << r.out;
    // The engine is named as --engine names it.
    EXPECT_TRUE(r.out.find("\"engine\":\"ai\"") != std::string::npos ||
                r.out.find("\"engine\":\"lanczos\"") != std::string::npos)
        << r.out;

    // Upright (the source was turned by its orientation), twice the size, with its date, offset and place.
    vips::VImage saved = vips::VImage::new_from_file((out / "photo-enhanced-2x.jpg").c_str());
    EXPECT_EQ(saved.width(), 160);
    EXPECT_EQ(saved.height(), 240);
    // -s3 prints bare values, one to a line, and -n prints them as numbers, so the tags can be
    // compared as one fixed text.
    FILE* pipe = popen(("exiftool -s3 -n -DateTimeOriginal -OffsetTimeOriginal -GPSLatitude -GPSLongitude "
                        "-Orientation " + quoted(out / "photo-enhanced-2x.jpg")).c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string tags;
    std::array<char, 1024> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), pipe)) tags.append(buf.data(), n);
    pclose(pipe);
    // The final 1 is the orientation. The saved pixels are already upright, and a 6 carried over
    // from the source would make viewers turn them a second time.
    EXPECT_EQ(tags, "2026:06:10 17:30:00\n+01:00\n46\n7.5\n1\n");
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        const auto name = e.path().filename().string();
        // A hidden file adds 100 instead of 1, so two pictures and one leftover would give 102 and
        // could not pass for the expected 2.
        if (name != ".velmora-journal.jsonl") files += name[0] != '.' ? 1 : 100;
    }
    EXPECT_EQ(files, 2u);  // no hidden file left behind but the run journal
}

TEST_F(CliRun, DamagedFileGivesOneLineAndNoOutput) {
    photo("good.jpg", 64, 64);
    const auto good = dir_ / "good.jpg";
    const auto damaged = dir_ / "damaged.jpg";
    fs::copy_file(good, damaged);
    // Keeps only the first half, so the file begins like a JPEG but its data ends too early.
    fs::resize_file(damaged, fs::file_size(damaged) / 2);
    const auto out = dir_ / "out";
    // The damaged picture comes first, so the saved good one shows that the run goes on after a
    // failure. The status is still 1, because one picture failed.
    auto r = run("-o " + quoted(out) + " " + quoted(damaged) + " " + quoted(good));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(damaged.string() + ": \u201C" "damaged.jpg\u201D could not be opened as a picture.\n"),
              std::string::npos)
        << r.out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted before they are compared; the
    // dot of the journal's name sorts before letters.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".velmora-journal.jsonl", "good-enhanced-2x.jpg"}));
}

TEST_F(CliRun, FoldersAndUsageErrors) {
    // The folders are made first because saving a picture into a missing folder fails.
    fs::create_directories(dir_ / "in" / "nested");
    fs::create_directories(dir_ / "in" / ".hidden");
    photo("in/a.jpg", 32, 32);
    photo("in/nested/b.JPG", 32, 32);
    photo("in/.hidden/c.jpg", 32, 32);
    photo("in/.d.jpg", 32, 32);
    std::ofstream(dir_ / "in" / "notes.txt") << "text";
    const auto out = dir_ / "out";
    // Factor 1 keeps the size, and the name then ends in -enhanced with no 2x. Status 0 also shows
    // that notes.txt is passed over and not counted as a picture that failed.
    auto r = run("-s 1 -f png -o " + quoted(out) + " " + quoted(dir_ / "in"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(out / "a-enhanced.png"));
    EXPECT_FALSE(fs::exists(out / "b-enhanced.png"));  // sub-folders only with -r
    EXPECT_FALSE(fs::exists(out / "c-enhanced.png"));
    EXPECT_FALSE(fs::exists(out / ".d-enhanced.png"));

    // Status 2 stands for a command line that is refused, here for the factor 3 and then for the
    // missing -o. Status 1 below stands for a run that was accepted but failed.
    EXPECT_EQ(run("-s 3 -o " + quoted(out) + " x.jpg").status, 2);
    EXPECT_EQ(run(quoted(dir_ / "in")).status, 2);
    // Nothing has been installed in this test's model store, so asking for the AI engine by name
    // has to fail instead of falling back to Lanczos.
    r = run("--engine ai -o " + quoted(out) + " " + quoted(dir_ / "in"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("the AI model is not ready"), std::string::npos) << r.out;
    EXPECT_EQ(run("--help").status, 0);
}

TEST_F(CliRun, TheAiEngineFailsEachPictureTheModelWouldNotEnlarge) {
    // A ready model in this test's own store, installed from the package.
    auto r = run("--download-model");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find("AI model: ready"), std::string::npos) << r.out;

    const auto opaque = photo("opaque.jpg", 40, 30);
    const auto seeThrough = dir_ / "see-through.png";
    // vips fills all four bands with 0, and the fourth is the alpha, so the whole picture is
    // transparent.
    vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 4)).pngsave(seeThrough.c_str());
    const auto out = dir_ / "out";
    // Lists the saved files without the run journal, in sorted order. The folder may not exist
    // after a run that saved nothing, and directory_iterator would throw on it, hence the check.
    auto names = [&] {
        std::vector<std::string> found;
        if (fs::exists(out))
            for (const auto& e : fs::directory_iterator(out))
                if (e.path().filename() != ".velmora-journal.jsonl") found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };

    r = run("--engine ai -o " + quoted(out) + " " + quoted(seeThrough));
    EXPECT_EQ(r.status, 1) << r.out;
    // The full output is compared, not searched, so a run that fails this way may print nothing
    // besides this line.
    EXPECT_EQ(r.out, "velmora-cli: " + seeThrough.string() +
                         ": The upscaler stopped: the AI model drops transparency, and this picture has see-through "
                         "parts\n");
    r = run("--engine ai -s 1 -o " + quoted(out) + " " + quoted(opaque));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "velmora-cli: " + opaque.string() +
                         ": The upscaler stopped: the AI model is not used for this picture (Same size: clean-up "
                         "only)\n");
    // Neither refusal may leave a file, not even one made by the Lanczos path.
    EXPECT_EQ(names(), std::vector<std::string>{});

    // What the model takes is still enlarged by it; auto keeps the fall-back.
    r = run("--engine ai --json -o " + quoted(out) + " " + quoted(opaque));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"engine\":\"ai\""), std::string::npos) << r.out;
    r = run("--engine auto -o " + quoted(out) + " " + quoted(seeThrough));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Pictures with see-through parts use the Lanczos path (the AI model drops transparency)."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(names(), (std::vector<std::string>{"opaque-enhanced-2x.jpg", "see-through-enhanced-2x.jpg"}));
}

// With a ready model every part of a run asks the same decision: the journal
// of a see-through picture matches on --resume, AI detail 0 leaves the model
// out and says so, and the notes speak of the options given.
TEST_F(CliRun, TheEngineIsDecidedOnceForTheRunItsRecordAndResume) {
    // The model has to be ready. Without it Lanczos would be used for want of a model, and the
    // checks below would show nothing about how the engine is chosen.
    auto r = run("--download-model");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto seeThrough = dir_ / "see-through.png";
    vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 4)).pngsave(seeThrough.c_str());
    const auto out = dir_ / "out";
    // The same command runs twice. The first pass renders with Lanczos because of the
    // transparency; the second has to find that result in the journal and skip the picture. If the
    // two passes disagreed about the engine, the picture would be rendered again and saved under
    // the " 2" name ruled out below.
    for (int i = 0; i < 2; ++i) {
        r = run("--resume --json -o " + quoted(out) + " " + quoted(seeThrough));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(i == 0 ? "\"engine\":\"lanczos\"" : "\"skipped\":true"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(fs::exists(out / "see-through-enhanced-2x.jpg"));
    EXPECT_FALSE(fs::exists(out / "see-through-enhanced-2x 2.jpg"));

    // This picture has no transparency, so only the AI detail of 0 can be what keeps the model
    // out.
    const auto opaque = photo("opaque.jpg", 40, 30);
    r = run("--ai-detail 0 --json -o " + quoted(out) + " " + quoted(opaque));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"engine\":\"lanczos\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"engineNote\":\"With --ai-detail 0 the Lanczos path is used.\""), std::string::npos)
        << r.out;
    // There is no --resume here, so the same source is saved again as "opaque-enhanced-2x 2.jpg",
    // which the comparison below needs. 80 × 60 is twice the 40 x 30 source.
    r = run("--engine lanczos -o " + quoted(out) + " " + quoted(opaque));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("(80 × 60, On-device AI upscaling is switched off with --engine lanczos.)"),
              std::string::npos)
        << r.out;
    // AI detail 0 gives the Lanczos path's very pixels.
    const auto a = vips::VImage::new_from_file((out / "opaque-enhanced-2x.jpg").c_str());
    const auto b = vips::VImage::new_from_file((out / "opaque-enhanced-2x 2.jpg").c_str());
    // Subtracting 8-bit images in vips gives a signed result, so differences both ways survive
    // until abs(). A maximum of 0 then means that every band of every pixel is equal.
    EXPECT_EQ((a - b).abs().max(), 0.0);
}

// The record's seconds run from the start of the picture to its copy in
// place; the render's own share is given beside them.
TEST_F(CliRun, APicturesSecondsIncludeReadingAndWriting) {
    const auto picture = photo("big.jpg", 1200, 900);
    auto r = run("--json -f png -o " + quoted(dir_ / "out") + " " + quoted(picture));
    ASSERT_EQ(r.status, 0) << r.out;
    // Only the first line is parsed, because parse() takes a single JSON value and throws if more
    // text follows it.
    const auto record = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(record.contains("renderSeconds")) << r.out;
    // Strictly greater, since a total equal to the render time would mean that reading and writing
    // were left out.
    EXPECT_GT(record["seconds"].get<double>(), record["renderSeconds"].get<double>());
    EXPECT_GT(record["renderSeconds"].get<double>(), 0.0);
}

TEST_F(CliRun, CmykBlackIsSavedAsBlack) {
    const auto source = dir_ / "ink.jpg";
    // Builds full black ink: cyan, magenta and yellow 0, black 255. linear() yields floating
    // point, so the result is cast back to 8 bits. The copy changes no pixel; it only marks the
    // four bands as CMYK, so that they are saved as ink and not as some other four-band data.
    vips::VImage::black(32, 32, vips::VImage::option()->set("bands", 4))
        .linear({1, 1, 1, 1}, {0, 0, 0, 255})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))
        .jpegsave(source.c_str());
    const auto out = dir_ / "out";
    // Without the automatic light and colour, which may lift a flat black.
    const auto r = run("-s 1 --no-auto -f png -o " + quoted(out) + " " + quoted(source));
    ASSERT_EQ(r.status, 0) << r.out;
    const vips::VImage saved = vips::VImage::new_from_file((out / "ink-enhanced.png").c_str());
    // The loop below reads three channels, so the test stops here if there are fewer.
    ASSERT_GE(saved.bands(), 3);
    const auto black = saved.getpoint(16, 16);
    // Up to 24 of 255 is allowed because converting ink to screen colours need not end at exactly
    // 0. Ink values read the wrong way round would come out far brighter.
    for (int c = 0; c < 3; ++c) EXPECT_LE(black[c], 24) << "channel " << c;
}
