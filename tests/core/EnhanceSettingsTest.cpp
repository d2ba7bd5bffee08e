/*
 * Checks how enhancement settings travel to and from a key-value store as JSON. Loading has two
 * levels of tolerance: a number out of range is pulled back into it, while a missing required key,
 * a wrong type or an unknown choice discards the whole record and yields the defaults. Saving
 * repairs the numbers first, so what is written can be read back. The helpers make stored records
 * that differ from a valid one in a chosen spot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/EnhanceSettings.h"

using namespace velmora;

namespace {

const EnhanceSettings defaults{};

// Each value in the base record differs from its default, so a test can tell a loaded field from a
// fallback. It leaves out aiDetail, which makes it a valid record without the optional key. The
// overrides are applied as a JSON merge patch, where a null removes its key and "{}" changes
// nothing; a key named in the second argument is erased afterwards.
std::string stored(const char* overrides, const char* without = nullptr) {
    auto j = nlohmann::json::parse(R"({"factor":4,"denoise":0.5,"sharpen":0.5,"autoEnhance":false,
                                       "autoStrength":0.5,"format":"png","quality":0.8})");
    j.merge_patch(nlohmann::json::parse(overrides));
    if (without) j.erase(without);
    return j.dump();
}

EnhanceSettings loadFrom(const std::string& bytes) {
    InMemoryDefaults store;
    store.setData("settings", bytes);
    return EnhanceSettings::load(store);
}

}  // namespace

TEST(EnhanceSettings, EmptyStoreGivesDefaults) {
    InMemoryDefaults store;
    const auto s = EnhanceSettings::load(store);
    EXPECT_EQ(s, defaults);
    EXPECT_EQ(s.factor, UpscaleFactor::x2);
    EXPECT_EQ(s.denoise, 0.35);
    EXPECT_EQ(s.sharpen, 0.25);
    EXPECT_TRUE(s.autoEnhance);
    EXPECT_EQ(s.autoStrength, 0.6);
    EXPECT_EQ(s.format, ExportFormat::jpeg);
    EXPECT_EQ(s.quality, 0.9);
    EXPECT_EQ(s.aiDetail, 1.0);
}

TEST(EnhanceSettings, StoredValueLoadsClamped) {
    // The three overrides lie outside their ranges, and quality has a higher floor than the
    // others: 0.2 becomes 0.5, whereas -0.4 for sharpen becomes 0.
    const auto s = loadFrom(stored(R"({"quality":0.2,"denoise":1.7,"sharpen":-0.4})"));
    EXPECT_EQ(s.factor, UpscaleFactor::x4);
    EXPECT_EQ(s.quality, 0.5);
    EXPECT_EQ(s.denoise, 1.0);
    EXPECT_EQ(s.sharpen, 0.0);
    EXPECT_EQ(s.autoStrength, 0.5);
    EXPECT_FALSE(s.autoEnhance);
    EXPECT_EQ(s.format, ExportFormat::png);
}

TEST(EnhanceSettings, AnythingUnreadableGivesAllDefaults) {
    // One bad field costs the good ones too: with factor 3 the valid denoise of 0.5 is not kept
    // but returns to 0.35. An aiDetail of the wrong type is also rejected, although leaving it out
    // is allowed.
    const std::string cases[] = {
        stored(R"({"factor":3})"),
        stored(R"({"factor":"2"})"),
        stored(R"({"factor":2.5})"),
        stored("{}", "quality"),
        stored("{}", "factor"),
        stored("{}", "autoEnhance"),
        stored(R"({"format":"JPEG"})"),
        stored(R"({"format":"gif"})"),
        stored(R"({"autoEnhance":1})"),
        stored(R"({"denoise":"0.3"})"),
        stored(R"({"quality":null})"),
        stored(R"({"aiDetail":"0.5"})"),
        stored(R"({"aiDetail":[1]})"),
        "not json",
        "[1,2,3]",
        "",
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(loadFrom(bytes), defaults);
    }
}

TEST(EnhanceSettings, UnknownKeysAndKeyOrderDoNotMatter) {
    // Whole numbers must be accepted for sharpen and denoise, since a rejected record would come
    // back with factor x2 instead of x1.
    const auto s = loadFrom(R"({"quality":0.7,"extra":[1],"format":"heic","autoStrength":0.1,"autoEnhance":true,
                               "sharpen":0,"denoise":1,"factor":1})");
    EXPECT_EQ(s.factor, UpscaleFactor::x1);
    EXPECT_EQ(s.format, ExportFormat::heic);
    EXPECT_EQ(s.quality, 0.7);
}

TEST(EnhanceSettings, UnreadableBytesAreLeftInTheStore) {
    InMemoryDefaults store;
    store.setData("settings", "garbage");
    (void)EnhanceSettings::load(store);
    // Loading must neither erase nor overwrite what it cannot read.
    EXPECT_EQ(store.data("settings"), "garbage");
}

TEST(EnhanceSettings, SaveStoresTheClampedCopyAsCompactJson) {
    InMemoryDefaults store;
    EnhanceSettings s;
    // A value that is not finite goes back to its default, not to the nearest bound: minus
    // infinity for quality gives 0.9, not 0.5. A finite one is clamped, so an autoStrength of 3 is
    // stored as 1.0.
    s.denoise = std::numeric_limits<double>::quiet_NaN();
    s.sharpen = std::numeric_limits<double>::infinity();
    s.autoStrength = 3;
    s.quality = -std::numeric_limits<double>::infinity();
    s.factor = UpscaleFactor::x4;
    s.save(store);
    const auto bytes = store.data("settings");
    ASSERT_TRUE(bytes);
    // The comparison is byte for byte, so key order and the form of the numbers count as part of
    // the stored format.
    EXPECT_EQ(*bytes,
              R"({"factor":4,"denoise":0.35,"sharpen":0.25,"autoEnhance":true,"autoStrength":1.0,"aiDetail":1.0,"format":"jpeg","quality":0.9})");
    const auto back = EnhanceSettings::load(store);
    EXPECT_EQ(back.factor, UpscaleFactor::x4);
    EXPECT_EQ(back.denoise, 0.35);
    EXPECT_EQ(back.autoStrength, 1.0);
}

TEST(EnhanceSettings, ClampedRepairsEveryNumber) {
    // One input goes into three fields because their floors and defaults differ: -1 gives 0 for
    // denoise and aiDetail but 0.5 for quality, and NaN gives 0.35, 0.9 and 1.
    struct Case {
        double in, denoise, quality, aiDetail;
    };
    for (auto c : {Case{-1, 0, 0.5, 0}, Case{0.4, 0.4, 0.5, 0.4}, Case{2, 1, 1, 1}, Case{NAN, 0.35, 0.9, 1},
                   Case{INFINITY, 0.35, 0.9, 1}}) {
        EnhanceSettings s;
        s.denoise = c.in;
        s.quality = c.in;
        s.aiDetail = c.in;
        const auto cl = s.clamped();
        EXPECT_EQ(cl.denoise, c.denoise) << c.in;
        EXPECT_EQ(cl.quality, c.quality) << c.in;
        EXPECT_EQ(cl.aiDetail, c.aiDetail) << c.in;
    }
}

TEST(EnhanceSettings, LookIgnoresFormatAndQuality) {
    EnhanceSettings a, b;
    b.quality = 0.6;
    b.format = ExportFormat::png;
    EXPECT_EQ(a.look(), b.look());
    EXPECT_NE(a, b);
    b.sharpen = 0.3;
    EXPECT_NE(a.look(), b.look());
    // A fresh object is needed here, as b already differs from a in sharpen and would hide whether
    // aiDetail counts.
    EnhanceSettings c;
    c.aiDetail = 0.6;
    EXPECT_NE(a.look(), c.look());
}

TEST(EnhanceSettings, AiDetailRoundTripsAndIsOneWhereItWasNeverStored) {
    InMemoryDefaults store;
    EnhanceSettings s;
    s.aiDetail = 0.6;
    s.save(store);
    EXPECT_EQ(EnhanceSettings::load(store), s);

    // A value stored before the setting existed keeps every field and gets 1.
    const auto old = loadFrom(stored("{}"));
    EXPECT_EQ(old.aiDetail, 1.0);
    // Factor 4 and quality 0.8 are not defaults, which proves that the record was read and not
    // replaced as a whole.
    EXPECT_EQ(old.factor, UpscaleFactor::x4);
    EXPECT_EQ(old.quality, 0.8);
    EXPECT_EQ(loadFrom(stored(R"({"aiDetail":-2})")).aiDetail, 0.0);
}
