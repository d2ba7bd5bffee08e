// Writing a JPEG's metadata while the encoder writes the file: finding the
// head of the stream, and a file that comes out as a rewrite of the whole
// file would make it, however the encoder's output is cut into writes.

#include "imaging/codec/JpegMetadataTarget.h"
#include "imaging/codec/ImageDestination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/MetadataFixtures.h"
#include "imaging/detail/JpegHead.h"
#include "imaging/metadata/MetadataWriter.h"

namespace velmora {
namespace {

using fixtures::TempFolder;
using Result = detail::JpegHead::Scan::Result;

// A small JPEG as libvips writes it, with a colour profile and an Exif block.
std::string encodedJpeg() {
    Imaging::initialize();
    // Black times 1 plus 90 gives an even grey in all three bands.
    auto picture = vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 3)).linear(1.0, 90.0);
    picture = picture.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    picture = picture.icc_transform("srgb", vips::VImage::option()->set("input_profile", "srgb")->set("embedded", false));
    void* data = nullptr;
    std::size_t size = 0;
    picture.write_to_buffer(".jpg", &data, &size);
    // The string takes its own copy, so the buffer libvips allocated can be freed before
    // returning.
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
}

TEST(JpegHeadTest, FindsTheEndOfTheFirstScanHeader) {
    const std::string jpeg = encodedJpeg();
    const auto whole = detail::JpegHead::scan(jpeg);
    ASSERT_EQ(whole.result, Result::complete);
    // The reported length runs to the end of the scan header, so stepping back by the header's own
    // length lands on its marker.
    const std::size_t sos = whole.length - whole.scanHeaderLength;
    EXPECT_EQ(std::uint8_t(jpeg[sos]), 0xFF);
    EXPECT_EQ(std::uint8_t(jpeg[sos + 1]), 0xDA);
    // The two length bytes are big-endian and count themselves but not the marker, hence the extra
    // 2: a stored length of 4 makes a header of 6 bytes.
    EXPECT_EQ(whole.scanHeaderLength, 2 + (std::size_t(std::uint8_t(jpeg[sos + 2])) << 8 | std::uint8_t(jpeg[sos + 3])));
    // Every shorter start of the stream asks for more.
    for (std::size_t n = 0; n < whole.length; ++n)
        ASSERT_EQ(detail::JpegHead::scan(std::string_view(jpeg).substr(0, n)).result, Result::incomplete) << n;

    const std::string soi = "\xFF\xD8";
    // The explicit size of 4 keeps the zero byte, at which a plain C string would end. The payload
    // is a separate literal because "ab" would otherwise be read as more digits of the hex escape.
    const std::string app0 = std::string("\xFF\xE0\x00\x04", 4) + "ab";
    const std::string sos4 = std::string("\xFF\xDA\x00\x04", 4) + "xy";
    struct Case {
        const char* what;
        std::string bytes;
        Result result;
        std::size_t length;
    };
    // The minimal head is 2 + 6 + 6 = 14 bytes, and the "data" behind it is not counted. Two fill
    // bytes and a two-byte restart marker raise that to 18. Malformed means that no further bytes
    // could help, incomplete that they might.
    const Case cases[] = {
        {"minimal", soi + app0 + sos4 + "data", Result::complete, 14},
        {"fill bytes and a restart marker before a segment", soi + "\xFF\xFF" + "\xFF\xD0" + app0 + sos4, Result::complete, 18},
        {"not a JPEG", "\x89PNG\r\n\x1A\n", Result::malformed, 0},
        {"no marker where one must be", soi + "\x12\x34", Result::malformed, 0},
        {"end of picture before any scan", soi + "\xFF\xD9", Result::malformed, 0},
        {"a second start of picture", soi + "\xFF\xD8", Result::malformed, 0},
        {"segment length below 2", soi + std::string("\xFF\xE0\x00\x01", 4), Result::malformed, 0},
        {"scan header cut short", soi + app0 + std::string("\xFF\xDA\x00\x08", 4) + "x", Result::incomplete, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto scan = detail::JpegHead::scan(c.bytes);
        EXPECT_EQ(scan.result, c.result);
        // The zeros in the other rows are placeholders and are not compared.
        if (c.result == Result::complete) {
            EXPECT_EQ(scan.length, c.length);
        }
    }
}

// The encoder's output, handed to the target in writes of `chunk` bytes.
bool writeThrough(const std::string& bytes, std::size_t chunk, int fd, const PropertyDictionary& properties) {
    // Each call uses a fresh target, and the caller opens and closes the descriptor. The last
    // write is cut to what is left: 10 bytes in chunks of 4 go out as 4, 4 and 2.
    JpegMetadataTarget target(fd, properties);
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        if (!target.write(bytes.data() + at, std::min(chunk, bytes.size() - at))) return false;
    // No single write tells the target that the stream is over, so one that stops inside the head
    // can only be recognised here.
    return target.succeeded();
}

TEST(JpegMetadataTargetTest, WritesTheFileARewriteOfTheWholeFileWouldMake) {
    TempFolder folder;
    const std::string jpeg = encodedJpeg();
    auto properties = fixtures::cameraProperties();
    // Enough keywords that the edited head is longer than the one written.
    PropertyList keywords;
    // The keywords alone come to 5290 bytes of text.
    for (int i = 0; i < 300; ++i) keywords.push_back("keyword number " + std::to_string(i));
    properties["{IPTC}"] = PropertyDictionary{{"Keywords", keywords}};

    const std::string rewritten = folder.file("rewritten.jpg");
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the metadata writer opens it.
    std::ofstream(rewritten, std::ios::binary) << jpeg;
    ASSERT_TRUE(Metadata::write(rewritten, properties));
    const std::string expected = fixtures::readFile(rewritten);
    ASSERT_GT(expected.size(), jpeg.size());

    // One byte at a time splits every marker and length field between writes, 7 makes the cuts
    // fall at shifting places, and the full size delivers head and picture data in a single write.
    for (const std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(4096), jpeg.size()}) {
        SCOPED_TRACE(chunk);
        const std::string path = folder.file("streamed-" + std::to_string(chunk) + ".jpg");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(writeThrough(jpeg, chunk, fd, properties));
        ::close(fd);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two binary files into the
        // log.
        EXPECT_TRUE(fixtures::readFile(path) == expected);
    }
}

TEST(JpegMetadataTargetTest, FailsOnWhatIsNotAWholeJpegOrCannotBeWritten) {
    TempFolder folder;
    const std::string jpeg = encodedJpeg();
    // The head's length is needed below to cut the stream one byte before the head is complete.
    const auto head = detail::JpegHead::scan(jpeg);
    ASSERT_EQ(head.result, Result::complete);
    const auto properties = fixtures::cameraProperties();
    const std::string path = folder.file("out.jpg");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);

    EXPECT_FALSE(writeThrough("\x89PNG\r\n\x1A\n and more", 64, fd, properties));
    EXPECT_FALSE(writeThrough(jpeg.substr(0, head.length - 1), 64, fd, properties));  // ends inside the head
    // Both failed attempts shared this descriptor, so an empty file shows that nothing is written
    // before a complete head has been seen.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    ::close(fd);

    // A descriptor that refuses writes.
    const int readOnly = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    // The JPEG is whole this time, so the failure can only come from the descriptor.
    EXPECT_FALSE(writeThrough(jpeg, 4096, readOnly, properties));
    ::close(readOnly);
}

TEST(JpegMetadataTargetTest, EncodedCopiesCarryTheSameBytesAsARewrite) {
    TempFolder folder;
    const std::string path = folder.file("copy.jpg");
    // Here the picture takes the full path through ImageDestination, with its own encoding,
    // instead of prepared bytes fed in by hand.
    ASSERT_EQ(ImageDestination::write(fixtures::gradientBitmap(300, 200), path, "public.jpeg",
                                      fixtures::cameraProperties()),
              ImageDestination::Status::written);
    // The bytes have to be read now, as the next step rewrites the same file in place.
    const std::string written = fixtures::readFile(path);
    // Rewriting the finished file changes nothing: the metadata went in whole.
    ASSERT_TRUE(Metadata::write(path, fixtures::cameraProperties()));
    // Had the encoder's path dropped or ordered any entry differently, the rewrite with the same
    // properties would have changed the file.
    EXPECT_TRUE(fixtures::readFile(path) == written);
}

}  // namespace
}  // namespace velmora
