/*
 * Pins down the small value types that the other tests build on: their texts, their raw strings,
 * their JSON form and what counts as equal. Conversions from outside values are strict, so an
 * unknown number or string gives an empty result and malformed JSON throws. Labels and error
 * messages are compared in full, which means that a change of wording has to be made here as well.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/EngineKind.h"
#include "core/EnhanceError.h"
#include "core/ExportFormat.h"
#include "core/ModelState.h"
#include "core/PixelSize.h"
#include "core/UpscaleFactor.h"

using namespace velmora;

TEST(PixelSize, TextUsesMultiplicationSignBetweenBlanks) {
    EXPECT_EQ(PixelSize({4000, 3000}).text(), "4000 \u00D7 3000");
    // The text shows the stored numbers as they are; raising them to at least 1 belongs to the
    // size planning.
    EXPECT_EQ(PixelSize({-5, 0}).text(), "-5 \u00D7 0");
}

TEST(PixelSize, KeyedEncodingRoundTripsAndRequiresBothKeys) {
    nlohmann::json j = PixelSize{12, 34};
    // nlohmann::json sorts object keys by name, which puts height before width.
    EXPECT_EQ(j.dump(), R"({"height":34,"width":12})");
    EXPECT_EQ(j.get<PixelSize>(), (PixelSize{12, 34}));
    // These are all valid JSON, so the exception has to come from the conversion. The library
    // alone would cut 1.5 down to 1 when asked for an integer, so the fraction needs a check of
    // its own.
    for (const char* bad : {R"({"width":1})", R"({"height":1})", R"({"width":"1","height":2})",
                            R"({"width":1.5,"height":2})", "[1,2]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(nlohmann::json::parse(bad).get<PixelSize>(), nlohmann::json::exception);
    }
}

TEST(UpscaleFactor, FromIntegerAcceptsOnlyOneTwoFour) {
    // No value is moved to the nearest factor: 3 is refused although 2 and 4 are valid, and so is
    // 8, the next doubling.
    for (long long v : {0LL, 3LL, 5LL, -2LL, 8LL}) EXPECT_FALSE(upscaleFactorFromInt(v)) << v;
    EXPECT_EQ(upscaleFactorFromInt(1), UpscaleFactor::x1);
    EXPECT_EQ(upscaleFactorFromInt(2), UpscaleFactor::x2);
    EXPECT_EQ(upscaleFactorFromInt(4), UpscaleFactor::x4);
}

TEST(UpscaleFactor, LabelsAndOrder) {
    EXPECT_EQ(label(UpscaleFactor::x1), "Same size");
    EXPECT_EQ(label(UpscaleFactor::x2), "2\u00D7");
    EXPECT_EQ(label(UpscaleFactor::x4), "4\u00D7");
    // The order of the list is part of the contract, smallest factor first.
    EXPECT_EQ(allUpscaleFactors[0], UpscaleFactor::x1);
    EXPECT_EQ(allUpscaleFactors[2], UpscaleFactor::x4);
}

TEST(ExportFormat, RawValuesAreExactAndCaseSensitive) {
    EXPECT_FALSE(exportFormatFromRaw("JPEG"));
    // The raw value is "jpeg" and "jpg" is just the file extension; the two must not be mixed up,
    // since the stored settings hold the raw value.
    EXPECT_FALSE(exportFormatFromRaw("jpg"));
    EXPECT_FALSE(exportFormatFromRaw(""));
    EXPECT_EQ(exportFormatFromRaw("png"), ExportFormat::png);
    // Walking the whole list makes a format added to it prove its round trip too.
    for (auto f : allExportFormats) EXPECT_EQ(exportFormatFromRaw(rawValue(f)), f);
    EXPECT_EQ(fileExtension(ExportFormat::jpeg), "jpg");
    EXPECT_EQ(label(ExportFormat::heic), "HEIC");
    EXPECT_EQ(typeIdentifier(ExportFormat::png), "public.png");
}

TEST(EngineKind, RawValues) {
    EXPECT_EQ(rawValue(EngineKind::superResolution), "superResolution");
    EXPECT_EQ(engineKindFromRaw("coreImage"), EngineKind::coreImage);
    EXPECT_FALSE(engineKindFromRaw("None"));
}

// Two states are equal if both the case and what it carries agree: progress 0.5 differs from 0.51,
// and one failure text from another.
TEST(ModelState, ComparesCaseAndPayload) {
    EXPECT_EQ(ModelState::downloading(0.5), ModelState::downloading(0.5));
    EXPECT_NE(ModelState::downloading(0.5), ModelState::downloading(0.51));
    EXPECT_NE(ModelState::downloading(0.5), ModelState::ready());
    EXPECT_EQ(ModelState::failed("x"), ModelState::failed("x"));
    EXPECT_NE(ModelState::failed("x"), ModelState::failed("y"));
    EXPECT_NE(ModelState::unsupported(), ModelState::downloadNeeded());
}

TEST(EnhanceError, MessagesAreExact) {
    struct Case {
        EnhanceError error;
        const char* message;
    };
    // The detail text is inserted unchanged, so an empty one leaves the message ending in a colon
    // and a blank. The megapixel limit comes from the error itself, as 250 and 7 show.
    const Case cases[] = {
        {EnhanceError::unreadable("beach.jpg"), "\u201C" "beach.jpg\u201D could not be opened as a picture."},
        {EnhanceError::tooLarge("scan.tif", 250),
         "\u201C" "scan.tif\u201D is too large to work on safely on this device (250 megapixels at most)."},
        {EnhanceError::tooLarge("x", 7), "\u201Cx\u201D is too large to work on safely on this device (7 megapixels at most)."},
        {EnhanceError::engine(""), "The upscaler stopped: "},
        {EnhanceError::engine("not enough memory for a 12649 \u00D7 9486 picture"),
         "The upscaler stopped: not enough memory for a 12649 \u00D7 9486 picture"},
        {EnhanceError::encode("HEIC"), "The picture could not be saved as HEIC."},
        {EnhanceError::write("disk full"), "The file could not be written: disk full"},
        {EnhanceError::tooSmall(), "The picture is too small to work on (at least 8 \u00D7 8 pixels)."},
        {EnhanceError::cancelled(), "Stopped."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        // what() returns a C string, so the characters have to be compared, not the pointers.
        EXPECT_STREQ(c.error.what(), c.message);
    }
    EXPECT_EQ(EnhanceError::tooLarge("a", 250).kind(), EnhanceError::Kind::tooLarge);
    EXPECT_EQ(EnhanceError::tooLarge("a", 250).megapixels(), 250);
    EXPECT_EQ(EnhanceError::cancelled(), EnhanceError::cancelled());
    // The same detail under another kind is a different error.
    EXPECT_FALSE(EnhanceError::engine("a") == EnhanceError::write("a"));
}
