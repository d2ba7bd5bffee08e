/*
 * Checks how the name of an exported file is built from the source path, the upscale factor, the
 * format and an optional running number. The stem is the last path component without its final
 * extension; a suffix, the number and the new extension follow it. Where a byte limit applies, the
 * stem alone gives way.
 */
#include <gtest/gtest.h>

#include "core/OutputName.h"

using namespace velmora;

TEST(OutputName, Examples) {
    struct Case {
        const char* source;
        UpscaleFactor factor;
        ExportFormat format;
        const char* name;
    };
    // Same-size output carries no factor in its suffix. A leading dot belongs to the stem, a
    // trailing slash is ignored, and a path that leaves no stem falls back to "Photo".
    const Case cases[] = {
        {"/photos/IMG_0042.HEIC", UpscaleFactor::x2, ExportFormat::jpeg, "IMG_0042-enhanced-2x.jpg"},
        {"/photos/scan.png", UpscaleFactor::x1, ExportFormat::png, "scan-enhanced.png"},
        {"/photos/archive.tar.gz", UpscaleFactor::x4, ExportFormat::png, "archive.tar-enhanced-4x.png"},
        {"/photos/beach", UpscaleFactor::x4, ExportFormat::heic, "beach-enhanced-4x.heic"},
        {"/photos/my holiday é.jpeg", UpscaleFactor::x2, ExportFormat::heic, "my holiday é-enhanced-2x.heic"},
        {"/photos/.hidden", UpscaleFactor::x2, ExportFormat::jpeg, ".hidden-enhanced-2x.jpg"},
        {"/", UpscaleFactor::x1, ExportFormat::jpeg, "Photo-enhanced.jpg"},
        {"", UpscaleFactor::x1, ExportFormat::jpeg, "Photo-enhanced.jpg"},
        {"/photos/dir/", UpscaleFactor::x2, ExportFormat::png, "dir-enhanced-2x.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(Exporter::outputName(c.source, c.factor, c.format), c.name) << c.source;
}

// A name longer than the folder takes loses the end of its stem, never half a
// character, the suffix or the number.
TEST(OutputName, LongStemsAreShortenedToFit) {
    std::string japanese;
    for (int i = 0; i < 80; ++i) japanese += "\u5199";  // 3 bytes each
    // A lone 0xE9 byte is not valid UTF-8, so shortening also has to cope with a stem that does
    // not decode.
    const std::string latin1 = std::string(250, 'a') + "\xE9";
    struct Case {
        std::string stem;
        std::int64_t number;
        std::size_t maxBytes;
        std::string name;
    };
    // The suffix with ".jpg" takes 16 bytes, which leaves 239 of 255: 79 characters of 3 bytes, or
    // 237. The number 10000 with its blank takes 6 more, leaving 233, so 77 characters or 231
    // bytes fit. At 256 the full 240 bytes fit exactly. Number 1 is not written out.
    const Case cases[] = {
        {japanese, 1, 255, japanese.substr(0, 237) + "-enhanced-2x.jpg"},
        {japanese, 2, 255, japanese.substr(0, 237) + "-enhanced-2x 2.jpg"},
        {japanese, 10000, 255, japanese.substr(0, 231) + "-enhanced-2x 10000.jpg"},
        {japanese, 1, 256, japanese + "-enhanced-2x.jpg"},
        {std::string(300, 'x'), 1, 255, std::string(239, 'x') + "-enhanced-2x.jpg"},
        {latin1, 1, 255, std::string(239, 'a') + "-enhanced-2x.jpg"},
        {"short", 3, 255, "short-enhanced-2x 3.jpg"},
    };
    for (const auto& c : cases) {
        const auto name = Exporter::outputName("/photos/" + c.stem + ".heic", UpscaleFactor::x2, ExportFormat::jpeg,
                                               {.number = c.number, .maxBytes = c.maxBytes});
        EXPECT_EQ(name, c.name) << c.stem.size() << " bytes, number " << c.number;
        EXPECT_LE(name.size(), c.maxBytes);
    }
    // The é occupies bytes 2 and 3, so a limit of 2 would split it and drops it whole. The emoji
    // needs 4 bytes, so with 3 nothing is left, and the x after it is not pulled forward.
    EXPECT_EQ(Exporter::utf8Prefix("a\u00E9b", 2), "a");
    EXPECT_EQ(Exporter::utf8Prefix("a\u00E9b", 3), "a\u00E9");
    EXPECT_EQ(Exporter::utf8Prefix("\U0001F600x", 3), "");
}
