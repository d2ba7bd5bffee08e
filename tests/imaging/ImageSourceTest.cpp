// The codec source: properties without decoding, turning upright exactly
// once, the colour rule, damaged files, the loader policy, camera raw and
// thumbnails. Every picture is made here, in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/PictureFixtures.h"
#include "support/SpecialFiles.h"
#include "core/PropertyKeys.h"
#include "imaging/codec/ImageSource.h"
#include "imaging/detail/PngChunks.h"
#include "imaging/detail/WholeFile.h"

namespace velmora {
namespace {

using namespace picturefixtures;
using vips::VImage;

// The sides differ, so a missing or doubled quarter turn shows in the size. Quarters of them fall
// in the middle of a quadrant: (12, 8) is in the red one at top left, (36, 24) in the white one at
// bottom right.
constexpr int W = 48, H = 32;  // the upright quadrant picture

// A missing key reads as -1, a value that no test expects, so absence fails the comparison without
// a separate check.
double number(const PropertyDictionary& p, const char* key) { return Properties::number(p, key).value_or(-1); }

// The pictures are made once and shared by all the tests here, so a test must not change them.
// Tests that need odd files write them into the same folder under names of their own.
class ImageSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Imaging::initialize();
        dir = new TempDir;
        const VImage upright = quadrants(W, H);
        // Tags are collected here and written by one exiftool call after the JPEG, PNG, WebP, TIFF
        // and HEIC files exist, instead of starting the tool for each file.
        std::vector<std::pair<std::string, std::string>> tags;
        for (int o = 1; o <= 8; ++o) {
            const std::string path = file("o" + std::to_string(o) + ".jpg");
            // The pixels are stored turned the opposite way to the tag, so that a reader which
            // obeys orientation o gets the same upright picture each time.
            save(storedFor(upright, o), path);
            // The # makes exiftool take the value as the raw number instead of its text form.
            tags.push_back({"-Orientation#=" + std::to_string(o), path});
        }
        for (const char* ext : {"png", "webp", "tif"}) {
            const std::string path = file(std::string("o6.") + ext);
            save(storedFor(upright, 6), path);
            tags.push_back({"-Orientation#=6", path});
        }
        // A HEIC turned by its container (irot) and, as phones write them,
        // carrying the same turn in its Exif: it must be turned only once.
        writeHeic(storedFor(upright, 6), file("turned.heic"), 6);
        tags.push_back({"-Orientation#=6", file("turned.heic")});
        exiftool(tags);

        // Stripes of CMYK ink, 16 pixels each: black ink alone, all four
        // inks, half black (a mid grey), magenta and yellow (a red).
        {
            // The stripe number of each column: columns 0 to 15 give 0 and columns 48 to 63 give
            // 3.
            const VImage x = (VImage::xyz(64, 16)[0] / 16).floor();
            // Builds one ink plane from its four stripe values by choosing on the stripe number.
            auto ink = [&](std::vector<double> perStripe) {
                return (x == 0).ifthenelse(
                    perStripe[0], (x == 1).ifthenelse(perStripe[1], (x == 2).ifthenelse(perStripe[2], perStripe[3])));
            };
            // Each list is one ink, in the order cyan, magenta, yellow, black, so a stripe is read
            // downwards: the first is 0, 0, 0, 255 (black alone), the last 0, 255, 255, 0.
            const VImage inks = VImage::bandjoin({ink({0, 255, 0, 0}), ink({0, 255, 0, 255}), ink({0, 255, 0, 255}),
                                                  ink({255, 255, 128, 0})})
                                    .cast(VIPS_FORMAT_UCHAR)
                                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
            inks.jpegsave(file("inks.jpg").c_str(), VImage::option()->set("Q", 100));
            // Any picture converted to CMYK carries libvips' stock profile, which is borrowed here
            // for the second file.
            const std::string stock = blob(upright.icc_transform("cmyk"), "icc-profile-data");
            // A VImage is a handle to a shared image. Without copy() the profile would be attached
            // to inks as well.
            VImage profiled = inks.copy();
            vips_image_set_blob_copy(profiled.get_image(), "icc-profile-data", stock.data(), stock.size());
            profiled.jpegsave(file("inks-profiled.jpg").c_str(), VImage::option()->set("Q", 100));
        }
        save(upright.colourspace(VIPS_INTERPRETATION_B_W), file("grey.jpg"));
        save(upright.icc_transform("cmyk"), file("cmyk.jpg"));
        const VImage p3 = upright.icc_transform("p3");
        save(p3, file("p3.png"));
        p3Profile = blob(p3, "icc-profile-data");
        // The same pixels labelled with an input-device (scanner) profile,
        // which pictures cannot be rendered into.
        std::string scanner = p3Profile;
        // Bytes 12 to 15 hold the device class. The replacement has the same length, so the
        // profile's size and offsets stay right.
        scanner.replace(12, 4, "scnr");
        VImage scanned = p3.copy();
        vips_image_set_blob_copy(scanned.get_image(), "icc-profile-data", scanner.data(), scanner.size());
        save(scanned, file("scanner.png"));

        // 257 maps 8 bits exactly onto 16: 255 * 257 = 65535, so white stays full white. linear()
        // yields floats, hence the second cast.
        VImage sixteen = upright.cast(VIPS_FORMAT_USHORT).linear(257.0, 0.0).cast(VIPS_FORMAT_USHORT);
        // copy() changes the label and not the values; it tells the saver that these are 16-bit
        // RGB samples.
        sixteen = sixteen.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
        save(sixteen, file("sixteen.png"));
        VImage alpha = upright.bandjoin_const({128});
        // libvips counts resolution in pixels per millimetre, so 300 dpi is 300 / 25.4, about
        // 11.81.
        alpha = alpha.copy(VImage::option()->set("xres", 300 / 25.4)->set("yres", 300 / 25.4));
        save(alpha, file("alpha.png"));
        save(upright, file("plain.gif"));
        writeBmp(upright, file("picture.bmp"));

        // Noise hardly compresses, so pixel data makes up nearly the whole file and the cuts below
        // fall inside it, leaving the header whole.
        save(noisy(256, 256), file("whole.jpg"));
        truncateFile(file("whole.jpg"), file("truncated.jpg"), 0.5);
        save(noisy(256, 256), file("whole.png"));
        truncateFile(file("whole.png"), file("truncated.png"), 0.6);

        writeLinearDng(storedFor(quadrants(64, 48), 6), file("camera.dng"), 6);

        // A compressed raw file, and copies whose raw data was stripped (the
        // file ends where the data should begin, with the declared size
        // kept or zeroed) or cut short.
        const std::size_t rawBytes = writeLosslessDng(quadrants(64, 48), file("lossless.dng"));
        const std::string whole = readBytes(file("lossless.dng"));
        // Works because the raw data is the last thing in the file: what precedes it is headers.
        const std::size_t dataStart = whole.size() - rawBytes;
        writeText(file("stripped.dng"), whole.substr(0, dataStart));
        std::string zeroed = whole.substr(0, dataStart);
        // Looks for the tag's directory entry: number 279, type and a count of one, little-endian.
        // With one value the byte count itself sits in the next four bytes, at countAt + 8. The
        // explicit length 8 keeps the NULs in the pattern.
        const std::size_t countAt = zeroed.find(std::string("\x17\x01\x04\x00\x01\x00\x00\x00", 8));  // tag 279
        // Without this, a changed file layout would leave the count untouched and the test would
        // quietly check the wrong case.
        if (countAt == std::string::npos) throw std::runtime_error("no strip byte count in the raw file");
        zeroed.replace(countAt + 8, 4, std::string(4, '\0'));
        writeText(file("stripped-uncounted.dng"), zeroed);
        writeText(file("cut-short.dng"), whole.substr(0, dataStart + rawBytes / 2));
        // The same in tiles (six of 32 × 16), stripped the same way.
        const std::size_t tiledBytes = writeLosslessDng(quadrants(64, 48), file("tiled.dng"), 32, 16);
        const std::string tiled = readBytes(file("tiled.dng"));
        writeText(file("tiled-stripped.dng"), tiled.substr(0, tiled.size() - tiledBytes));
        writeText(file("tiled-cut-short.dng"), tiled.substr(0, tiled.size() - tiledBytes / 3));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string file(const std::string& name) { return dir->file(name); }
    // Copies the bytes out, since get_blob returns a pointer into memory that the image owns.
    static std::string blob(const VImage& image, const char* field) {
        size_t length = 0;
        const void* data = image.get_blob(field, &length);
        return std::string(static_cast<const char*>(data), length);
    }
    // For files that are expected to open. It throws instead of handing back an empty result, so a
    // test fails with the file's name; tests of refused files call ImageSource::open themselves.
    static ImageSource open(const std::string& name) {
        auto source = ImageSource::open(file(name));
        if (!source) throw std::runtime_error(name + " did not open");
        return *source;
    }

    // Static because SetUpTestSuite runs before any test object exists.
    static TempDir* dir;
    static std::string p3Profile;
};

TempDir* ImageSourceTest::dir = nullptr;
std::string ImageSourceTest::p3Profile;

TEST_F(ImageSourceTest, JpegIsTurnedUprightForEachOfTheEightOrientations) {
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const ImageSource source = open("o" + std::to_string(o) + ".jpg");
        const auto p = source.properties(0);
        ASSERT_TRUE(p);
        EXPECT_EQ(number(*p, PropertyKey::Orientation), o);
        // Stored size, before orientation.
        const bool quarter = o >= 5;
        EXPECT_EQ(number(*p, PropertyKey::PixelWidth), quarter ? H : W);
        EXPECT_EQ(number(*p, PropertyKey::PixelHeight), quarter ? W : H);

        const auto image = source.decode(true);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->extent(), (Rect{0, 0, W, H}));
        EXPECT_EQ(quadrantColours(*image), "RGBW");
    }
}

TEST_F(ImageSourceTest, DecodingWithoutOrientationKeepsTheStoredLayout) {
    const auto image = open("o6.jpg").decode(false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), (Rect{0, 0, H, W}));
    // Orientation 6 asks for a clockwise quarter turn, so the stored picture lies
    // counter-clockwise. Upright RG over BW is then stored as GW over RB.
    EXPECT_EQ(quadrantColours(*image), "GWRB");
}

TEST_F(ImageSourceTest, ExifOrientationIsHonouredInPngWebpAndTiff) {
    for (const char* name : {"o6.png", "o6.webp", "o6.tif"}) {
        SCOPED_TRACE(name);
        const ImageSource source = open(name);
        EXPECT_EQ(number(*source.properties(0), PropertyKey::Orientation), 6);
        const auto image = source.decode(true);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->extent(), (Rect{0, 0, W, H}));
        EXPECT_EQ(quadrantColours(*image), "RGBW");
    }
}

TEST_F(ImageSourceTest, HeicTurnedByItsContainerIsTurnedOnlyOnce) {
    const ImageSource source = open("turned.heic");
    const auto p = source.properties(0);
    ASSERT_TRUE(p);
    // The container has turned it already: displayed size, orientation 1,
    // while the Exif block still says what the file says.
    EXPECT_EQ(number(*p, PropertyKey::Orientation), 1);
    EXPECT_EQ(number(*p, PropertyKey::PixelWidth), W);
    EXPECT_EQ(number(*p, PropertyKey::PixelHeight), H);
    EXPECT_EQ(number(Properties::dictionary(*p, PropertyKey::TIFFDictionary), PropertyKey::TIFFOrientation), 6);

    // The flag makes no difference here, because the container's turn is part of decoding and
    // nothing is left to apply.
    for (bool applyOrientation : {true, false}) {
        const auto image = source.decode(applyOrientation);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->extent(), (Rect{0, 0, W, H}));
        EXPECT_EQ(quadrantColours(*image), "RGBW");
    }
    const auto thumb = source.thumbnail(24);
    ASSERT_TRUE(thumb);
    // 48 × 32 fitted into 24 gives 24 × 16; a second turn would give 16 × 24.
    EXPECT_EQ(thumb->width, 24);
    EXPECT_EQ(thumb->height, 16);
}

TEST_F(ImageSourceTest, PropertiesDescribeTheFileWithoutDecodingIt) {
    const auto alpha = open("alpha.png").properties(0);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(number(*alpha, PropertyKey::HasAlpha), 1);
    EXPECT_EQ(number(*alpha, PropertyKey::Depth), 8);
    EXPECT_EQ(Properties::text(*alpha, PropertyKey::ColorModel), "RGB");
    // PNG keeps whole pixels per metre: 300 dpi becomes 11811, which reads back as 299.9994. Hence
    // the tolerance.
    EXPECT_NEAR(number(*alpha, PropertyKey::DPIWidth), 300, 0.01);
    EXPECT_NEAR(number(*alpha, PropertyKey::DPIHeight), 300, 0.01);

    const auto plain = open("o1.jpg").properties(0);
    EXPECT_EQ(number(*plain, PropertyKey::HasAlpha), 0);
    EXPECT_FALSE(plain->count(PropertyKey::ProfileName));
    EXPECT_EQ(number(*open("sixteen.png").properties(0), PropertyKey::Depth), 16);
    EXPECT_EQ(Properties::text(*open("grey.jpg").properties(0), PropertyKey::ColorModel), "Gray");
    EXPECT_EQ(Properties::text(*open("cmyk.jpg").properties(0), PropertyKey::ColorModel), "CMYK");
    EXPECT_EQ(Properties::text(*open("p3.png").properties(0), PropertyKey::ProfileName), "sP3C");
    EXPECT_EQ(open("o1.jpg").count(), 1u);
    // An index past the last picture gives no properties; 0 is the sole valid one here.
    EXPECT_FALSE(open("o1.jpg").properties(1));
}

TEST_F(ImageSourceTest, GreyAndCmykPicturesAreGivenInSRGB) {
    const ImageSource grey = open("grey.jpg");
    EXPECT_TRUE(grey.colorSpace().isSRGB());
    const auto g = grey.decode(true);
    ASSERT_TRUE(g);
    // The file has one band, and the decoded picture repeats it as equal red, green and blue. This
    // must be asserted before the pixel is read by channel.
    ASSERT_EQ(g->vips().bands(), 3);
    const auto p = pixel(*g, W / 4, H / 4);
    EXPECT_DOUBLE_EQ(p[0], p[1]);
    EXPECT_DOUBLE_EQ(p[1], p[2]);

    const ImageSource cmyk = open("cmyk.jpg");
    EXPECT_TRUE(cmyk.colorSpace().isSRGB());
    const auto c = cmyk.decode(true);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->vips().bands(), 3);
    EXPECT_EQ(c->vips().format(), VIPS_FORMAT_FLOAT);
    // The stock CMYK profile's gamut is small: judge each quadrant by its
    // strongest component.
    auto strongest = [&](int x, int y) {
        const auto p = pixel(*c, x, y);
        return int(std::max_element(p.begin(), p.begin() + 3) - p.begin());
    };
    EXPECT_EQ(strongest(W / 4, H / 4), 0);
    EXPECT_EQ(strongest(3 * W / 4, H / 4), 1);
    EXPECT_EQ(strongest(W / 4, 3 * H / 4), 2);
    EXPECT_GT(pixel(*c, 3 * W / 4, 3 * H / 4)[1], 0.9);
}

TEST_F(ImageSourceTest, CmykBlackIsSRGBBlack) {
    struct Patch {
        const char* what;
        int x;
        std::array<double, 3> expected;  // sRGB, 0–1
        double tolerance;
    };
    // Each x is the middle of a 16-pixel stripe (8, 24, 40, 56), away from the edges that JPEG
    // blurs. Half black is expected at 0.52 and not 0.5, because the inks are converted through a
    // profile.
    const Patch patches[] = {
        {"black ink", 8, {0, 0, 0}, 0.09},
        {"all four inks", 24, {0, 0, 0}, 0.09},
        {"half black", 40, {0.52, 0.52, 0.52}, 0.05},
        {"magenta and yellow", 56, {0.91, 0.0, 0.07}, 0.09},
    };
    // Both files must meet the same values, so a CMYK file without a profile is treated as if it
    // had the stock one.
    for (const char* name : {"inks.jpg", "inks-profiled.jpg"}) {
        SCOPED_TRACE(name);
        const ImageSource source = open(name);
        EXPECT_TRUE(source.colorSpace().isSRGB());
        const auto image = source.decode(true);
        ASSERT_TRUE(image);
        for (const auto& patch : patches) {
            SCOPED_TRACE(patch.what);
            const auto p = pixel(*image, patch.x, 8);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], patch.expected[c], patch.tolerance) << "channel " << c;
        }
    }
}

TEST_F(ImageSourceTest, AnRgbDisplayProfileIsKeptWithTheValuesAsEncoded) {
    const ImageSource source = open("p3.png");
    EXPECT_EQ(source.colorSpace().iccProfile, p3Profile);
    const auto image = source.decode(true);
    ASSERT_TRUE(image);
    // libvips reads the stored bytes without colour conversion, so dividing them by 255 gives the
    // values that decode must hand over unchanged.
    const VImage reference = VImage::new_from_file(file("p3.png").c_str());
    const auto expected = reference.getpoint(W / 4, H / 4);
    const auto got = pixel(*image, W / 4, H / 4);
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(got[b], expected[b] / 255.0, 1e-6);
    EXPECT_LT(got[0], 0.95);  // P3 red is not sRGB red: the values were not converted
}

TEST_F(ImageSourceTest, AnInputDeviceProfileIsConvertedToSRGB) {
    const ImageSource source = open("scanner.png");
    EXPECT_TRUE(source.colorSpace().isSRGB());
    const auto image = source.decode(true);
    ASSERT_TRUE(image);
    const auto red = pixel(*image, W / 4, H / 4);
    // sRGB red written in P3 is about 0.92, 0.20, 0.14. These limits therefore fail if the profile
    // is merely dropped and the numbers are passed on as they are.
    EXPECT_GT(red[0], 0.97);
    EXPECT_LT(red[1], 0.05);
    EXPECT_LT(red[2], 0.05);
}

TEST_F(ImageSourceTest, DecodedPixelsAreFloatZeroToOneWithStraightAlpha) {
    const auto sixteen = open("sixteen.png").decode(true);
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->vips().format(), VIPS_FORMAT_FLOAT);
    // The brightest 16-bit sample, 65535, must arrive as exactly 1; a division by 255 or 65536
    // would miss it.
    const auto white = pixel(*sixteen, 3 * W / 4, 3 * H / 4);
    EXPECT_FLOAT_EQ(white[0], 1.0f);

    const auto alpha = open("alpha.png").decode(true);
    ASSERT_TRUE(alpha);
    EXPECT_TRUE(alpha->hasAlpha());
    const auto red = pixel(*alpha, W / 4, H / 4);
    EXPECT_FLOAT_EQ(red[0], 1.0f);  // not premultiplied
    EXPECT_NEAR(red[3], 128 / 255.0, 1e-6);
}

TEST_F(ImageSourceTest, TruncatedFilesNeverDecodeIntoAPartlyGreyPicture) {
    for (const char* name : {"truncated.jpg", "truncated.png"}) {
        SCOPED_TRACE(name);
        // The header is intact, so the file opens and is measured ...
        const ImageSource source = open(name);
        EXPECT_EQ(number(*source.properties(0), PropertyKey::PixelWidth), 256);
        // ... but it cannot be decoded whole.
        EXPECT_FALSE(source.decode(true));
        EXPECT_FALSE(source.thumbnail(64));
    }
    // The uncut files decode, so the failures above come from the cut and not from the pictures
    // themselves.
    EXPECT_TRUE(open("whole.jpg").decode(true));
    EXPECT_TRUE(open("whole.png").decode(true));
}

// A few hundred bytes that declare a 1.6 GB text chunk: libpng would size
// its buffer from the declaration (seconds and 1.6 GB of memory before it
// notices the file is short). Refused before the loader sees it.
TEST_F(ImageSourceTest, APngChunkLongerThanTheFileIsRefusedUpFront) {
    std::string bytes = readBytes(file("whole.png"));
    // 8 bytes of signature, then the header chunk: 13 bytes of data plus 12 for length, type and
    // checksum. The new chunk thus goes in at byte 33, directly after the header.
    const std::size_t afterHeader = 8 + 12 + 13;  // signature, IHDR
    // The length argument is needed because the literal contains NULs, which would otherwise end
    // the string early.
    const std::string bomb = std::string("\x64\x00\x00\x58zTXt", 8) + "Raw profile type iptc" + std::string(2, '\0') +
                             "\x78\x9c\xe3\xf2\x0c\x08\x71\x56";
    bytes.insert(afterHeader, bomb);
    writeText(file("bomb.png"), bytes);

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_FALSE(ImageSource::open(file("bomb.png")));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is the peak so far, in kilobytes on Linux, and does not go down again, so a buffer
    // that was already freed still counts. The limit is 256 MB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "peak memory grew by " << after.ru_maxrss - before.ru_maxrss << " KB";
}

// The walk over a PNG's chunks before libpng sees it: a signature followed
// by zeros (length 0, no type) is not PNG and is refused at its first chunk
// instead of being walked 12 bytes at a time; the header must come first;
// a stop ends the walk.
TEST_F(ImageSourceTest, ThePngChunkWalkStopsAtWhatIsNotPng) {
    using velmora::detail::PngChunks::fitFile;
    const std::string whole = readBytes(file("whole.png"));
    // The untouched file passes, so each refusal below is due to the change made to it.
    ASSERT_TRUE(fitFile(file("whole.png")));
    const std::string signature = whole.substr(0, 8);
    const std::size_t afterHeader = 8 + 12 + 13;
    // An empty chunk takes 12 bytes: length 0, type, checksum. Explicit lengths keep the NULs in
    // these literals. The 4 MiB of zeros would be about 350,000 such chunks if they were walked.
    const std::pair<const char*, std::string> cases[] = {
        {"zeros after the signature", signature + std::string(4 << 20, '\0')},
        {"a chunk before the header", signature + std::string("\0\0\0\0tEXt\0\0\0\0", 12) + whole.substr(8)},
        {"no header at all", signature},
        {"a chunk type that is not letters", whole.substr(0, afterHeader) + std::string("\0\0\0\0t\x01Xt\0\0\0\0", 12) +
                                                 whole.substr(afterHeader)},
    };
    for (const auto& [what, bytes] : cases) {
        writeText(file("odd.png"), bytes);
        EXPECT_FALSE(fitFile(file("odd.png"))) << what;
    }
    std::stop_source stop;
    stop.request_stop();
    // The same file passed above, so the stop alone explains the refusal.
    EXPECT_FALSE(fitFile(file("whole.png"), stop.get_token()));
}

TEST_F(ImageSourceTest, OnlyTheAllowedLoadersOpenFiles) {
    // The extensions promise pictures but the content decides: plain text, SVG and a portable
    // pixmap are refused, and so is a file with nothing but a bitmap's first two letters.
    writeText(file("text.jpeg"), "This is not a picture.\n");
    writeText(file("vector.png"), "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");
    writeText(file("portable.jpg"), "P3\n2 2\n255\n0 0 0 1 1 1 2 2 2 3 3 3\n");
    writeText(file("broken.bmp"), "BM this only starts like a bitmap");
    for (const char* name : {"text.jpeg", "vector.png", "portable.jpg", "broken.bmp", "missing.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ImageSource::open(file(name)));
    }
    // The counterpart: formats on the list still open and show the right colours.
    for (const char* name : {"picture.bmp", "plain.gif", "o1.jpg"}) {
        SCOPED_TRACE(name);
        const auto image = open(name).decode(true);
        ASSERT_TRUE(image);
        EXPECT_EQ(quadrantColours(*image), "RGBW");
    }
}

// Nothing but regular files reaches a decoder: a FIFO would block the open
// until a writer comes, a device may never end. Files larger than any real
// picture are refused before a byte is read.
TEST_F(ImageSourceTest, SpecialAndOversizedFilesAreRefusedUnopened) {
    ASSERT_EQ(::mkfifo(file("pipe.jpg").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = file("socket.png");
    // Strictly shorter, so that the zeroed structure still supplies the NUL after the copied path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Links to devices: the check has to judge what the link leads to, not the link itself.
    std::filesystem::create_symlink("/dev/zero", file("zero.bmp"));
    std::filesystem::create_symlink("/dev/null", file("null.dng"));
    std::filesystem::create_directory(file("folder.jpg"));
    {
        // Sparse: takes no room on disk.
        std::ofstream huge(file("huge.bmp"), std::ios::binary);
        // A proper bitmap signature, so the file is refused for its size. The block closes the
        // stream before the file is resized.
        huge << "BM";
    }
    // One byte over the limit, the smallest size that must be refused.
    std::filesystem::resize_file(file("huge.bmp"), detail::WholeFile::maxInputBytes + 1);

    for (const char* name : {"pipe.jpg", "socket.png", "zero.bmp", "null.dng", "folder.jpg", "huge.bmp"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(detail::WholeFile::isInputFile(file(name)));
        EXPECT_FALSE(ImageSource::open(file(name)));
        EXPECT_FALSE(detail::WholeFile::read(file(name)));
    }
    ::close(sock);

    writeText(file("eleven.bmp"), "BM345678901");
    // The limit is inclusive: eleven bytes pass a limit of 11 and fail a limit of 10. read and
    // isInputFile must agree on this.
    EXPECT_EQ(detail::WholeFile::read(file("eleven.bmp"), 11), "BM345678901");
    EXPECT_FALSE(detail::WholeFile::read(file("eleven.bmp"), 10));
    EXPECT_TRUE(detail::WholeFile::isInputFile(file("eleven.bmp"), 11));
    EXPECT_FALSE(detail::WholeFile::isInputFile(file("eleven.bmp"), 10));
}

TEST_F(ImageSourceTest, CameraRawIsDevelopedAndTurnedUpright) {
    const ImageSource source = open("camera.dng");
    const auto p = source.properties(0);
    ASSERT_TRUE(p);
    EXPECT_EQ(number(*p, PropertyKey::PixelWidth), 48);  // stored turned
    EXPECT_EQ(number(*p, PropertyKey::PixelHeight), 64);
    EXPECT_EQ(number(*p, PropertyKey::Orientation), 6);
    EXPECT_EQ(number(*p, PropertyKey::HasAlpha), 0);
    EXPECT_TRUE(source.colorSpace().isSRGB());

    const auto image = source.decode(true);
    ASSERT_TRUE(image);
    // Stored as 48 × 64 and turned once, the picture is 64 × 48 again.
    EXPECT_EQ(image->extent(), (Rect{0, 0, 64, 48}));
    EXPECT_EQ(quadrantColours(*image), "RGBW");

    const auto thumb = source.thumbnail(32);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 32);
    EXPECT_EQ(thumb->height, 24);
}

TEST_F(ImageSourceTest, CameraRawWhoseRawDataIsMissingOrShortIsNotDeveloped) {
    for (const char* name : {"lossless.dng", "tiled.dng"}) {
        SCOPED_TRACE(name);
        // The complete files develop correctly, so the failures below are due to the missing raw
        // data and not to the way the files are written.
        const auto developed = open(name).decode(true);
        ASSERT_TRUE(developed);
        EXPECT_EQ(quadrantColours(*developed), "RGBW");
    }
    for (const char* name :
         {"stripped.dng", "stripped-uncounted.dng", "cut-short.dng", "tiled-stripped.dng", "tiled-cut-short.dng"}) {
        SCOPED_TRACE(name);
        // The headers are intact, so the file opens and is measured ...
        const auto source = ImageSource::open(file(name));
        ASSERT_TRUE(source);
        EXPECT_EQ(number(*source->properties(0), PropertyKey::PixelWidth), 64);
        // ... but there is no picture to develop.
        EXPECT_FALSE(source->decode(true));
        // The thumbnail is refused too, so a stripped file cannot show a blank or partial preview.
        EXPECT_FALSE(source->thumbnail(32));
    }
}

TEST_F(ImageSourceTest, ThumbnailsAreSmallUprightAndSRGB) {
    const auto turned = open("o6.jpg").thumbnail(24);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 24);
    EXPECT_EQ(turned->height, 16);
    EXPECT_EQ(turned->alpha, AlphaKind::noneSkipLast);
    EXPECT_TRUE(turned->colorSpace.isSRGB());
    // Pixel (6, 4), four bytes each, is the middle of the top-left quadrant in a 24 × 16
    // thumbnail. Red there shows that the picture was turned as well as shrunk.
    const std::uint8_t* topLeft = turned->row(4) + 6 * 4;
    EXPECT_GT(topLeft[0], 200);
    EXPECT_LT(topLeft[1], 60);

    const auto notEnlarged = open("o1.jpg").thumbnail(500);
    ASSERT_TRUE(notEnlarged);
    // 500 is an upper bound, not a target: the 48-pixel picture keeps its width.
    EXPECT_EQ(notEnlarged->width, W);

    const auto withAlpha = open("alpha.png").thumbnail(24);
    ASSERT_TRUE(withAlpha);
    EXPECT_EQ(withAlpha->alpha, AlphaKind::premultipliedLast);
    // Decoded pictures have straight alpha but thumbnails are premultiplied: full red, 255, at
    // alpha 128 becomes 255 * 128 / 255 = 128.
    EXPECT_EQ(withAlpha->row(4)[6 * 4 + 3], 128);
    EXPECT_EQ(withAlpha->row(4)[6 * 4 + 0], 128);  // red premultiplied by one half

    // The P3 picture's red shown in sRGB is full red.
    const auto p3 = open("p3.png").thumbnail(24);
    ASSERT_TRUE(p3);
    EXPECT_GT(p3->row(4)[6 * 4 + 0], 245);
    EXPECT_LT(p3->row(4)[6 * 4 + 1], 10);

    // A size of 0 gives no thumbnail.
    EXPECT_FALSE(open("o1.jpg").thumbnail(0));

    // A name that ends like libvips' load options is still just a name.
    std::filesystem::copy_file(file("o6.jpg"), file("odd[1].jpg[2]"));
    const auto odd = open("odd[1].jpg[2]").thumbnail(24);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->width, 24);
    EXPECT_TRUE(open("odd[1].jpg[2]").decode(true));
    EXPECT_TRUE(open("picture.bmp").thumbnail(24));
}

}  // namespace
}  // namespace velmora
