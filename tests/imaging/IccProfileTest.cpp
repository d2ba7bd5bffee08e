// Reading what the codec source needs from ICC profiles, safely.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "imaging/Imaging.h"
#include "imaging/codec/IccProfile.h"

#include <vips/vips8>

namespace velmora {
namespace {

// Writes v big-endian, the byte order of ICC files: i = 0 shifts by 24, so the highest byte comes
// first. It overwrites in place, so s must already hold at + 4 bytes.
void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}

// A minimal profile: header, one tag 'desc' of the given type and payload.
std::string profile(const std::string& deviceClass, const std::string& space, const std::string& descTag) {
    // 128 bytes of header, 4 for the tag count and 12 for the one table entry. The payload
    // therefore starts at 144, the base of the offsets patched in the malformed cases below.
    std::string p(132 + 12, '\0');
    // Class and space must be exactly four characters, hence the blank in "RGB "; another length
    // would shift the fields behind them.
    p.replace(12, 4, deviceClass);
    p.replace(16, 4, space);
    p.replace(36, 4, "acsp");
    put32(p, 128, 1);
    p.replace(132, 4, "desc");
    // Taken before the payload is appended, while the size still equals the payload's offset.
    put32(p, 136, std::uint32_t(p.size()));
    put32(p, 140, std::uint32_t(descTag.size()));
    p += descTag;
    put32(p, 0, std::uint32_t(p.size()));
    return p;
}

std::string asciiDesc(const std::string& text) {
    std::string t = "desc" + std::string(8, '\0');
    // The count includes the closing NUL: "Name" is stored as 5.
    put32(t, 8, std::uint32_t(text.size() + 1));
    return t + text + '\0';
}

// Builds one record: record count at 8, record size at 12, language and country at 16, text length
// at 20, text offset at 24. The offset, 28, is counted from the start of the tag, and the length
// is in bytes, so "Name" gives 8.
std::string mlucDesc(const std::u16string& text) {
    std::string t = "mluc" + std::string(4, '\0') + std::string(8, '\0') + "enUS" + std::string(8, '\0');
    put32(t, 8, 1);
    put32(t, 12, 12);
    put32(t, 20, std::uint32_t(text.size() * 2));
    put32(t, 24, 28);
    for (char16_t c : text) {
        t += char(c >> 8);
        t += char(c & 0xFF);
    }
    return t;
}

TEST(IccProfileTest, ReadsClassSpaceAndDescriptionOfBothVersions) {
    const auto v2 = IccProfile::inspect(profile("mntr", "RGB ", asciiDesc("Wide RGB")));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->description, "Wide RGB");
    EXPECT_TRUE(v2->supportsRGBOutput());

    const auto v4 = IccProfile::inspect(profile("scnr", "RGB ", mlucDesc(u"Caf\u00e9 \u00d7 2")));
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->description, "Caf\u00e9 \u00d7 2");
    EXPECT_TRUE(v4->isRGB());
    EXPECT_FALSE(v4->supportsRGBOutput());

    const auto grey = IccProfile::inspect(profile("mntr", "GRAY", asciiDesc("Grey")));
    ASSERT_TRUE(grey);
    EXPECT_FALSE(grey->supportsRGBOutput());

    // libvips' own display profile.
    Imaging::initialize();
    const vips::VImage p3 = vips::VImage::black(2, 2, vips::VImage::option()->set("bands", 3)).icc_transform("p3");
    size_t length = 0;
    const void* data = p3.get_blob("icc-profile-data", &length);
    // The view borrows bytes that belong to p3, so p3 must outlive this call.
    const auto real = IccProfile::inspect(std::string_view(static_cast<const char*>(data), length));
    ASSERT_TRUE(real);
    EXPECT_EQ(real->description, "sP3C");
    EXPECT_TRUE(real->supportsRGBOutput());
    EXPECT_FALSE(real->isNamedSRGB());
}

TEST(IccProfileTest, OnlyDisplayProfilesNamedSRGBCountAsSRGB) {
    struct Case {
        const char* deviceClass;
        const char* space;
        const char* name;
        bool srgb;
    };
    // The name has to begin with "sRGB": "my sRGB" fails although it contains it. The last two
    // rows have the right name but the wrong class or colour space.
    const Case cases[] = {
        {"mntr", "RGB ", "sRGB", true},
        {"mntr", "RGB ", "sRGB IEC61966-2.1", true},
        {"spac", "RGB ", "sRGB built-in", true},
        {"mntr", "RGB ", "Display P3", false},
        {"mntr", "RGB ", "my sRGB", false},
        {"scnr", "RGB ", "sRGB", false},
        {"mntr", "GRAY", "sRGB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = IccProfile::inspect(profile(c.deviceClass, c.space, asciiDesc(c.name)));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->isNamedSRGB(), c.srgb);
    }
}

TEST(IccProfileTest, MalformedBytesGiveNothingOrNoDescription) {
    const std::string good = profile("mntr", "RGB ", asciiDesc("Name"));
    EXPECT_FALSE(IccProfile::inspect(""));
    EXPECT_FALSE(IccProfile::inspect(good.substr(0, 100)));
    std::string lying = good;
    put32(lying, 0, std::uint32_t(good.size() + 1000));  // says it is longer than it is
    EXPECT_FALSE(IccProfile::inspect(lying));
    std::string noSignature = good;
    noSignature.replace(36, 4, "xxxx");
    EXPECT_FALSE(IccProfile::inspect(noSignature));
    std::string manyTags = good;
    put32(manyTags, 128, 0xFFFFFFFF);
    EXPECT_FALSE(IccProfile::inspect(manyTags));

    std::string badOffset = good;
    // From here on the header and tag table hold together, so the profile is accepted and just the
    // description is lost. This offset plus the tag size, 17, wraps to 1 in 32 bits, which would
    // pass a bounds check done in that width.
    put32(badOffset, 136, 0xFFFFFFF0);
    ASSERT_TRUE(IccProfile::inspect(badOffset));
    EXPECT_EQ(IccProfile::inspect(badOffset)->description, "");
    std::string badCount = good;
    put32(badCount, 144 + 8, 0x7FFFFFFF);
    ASSERT_TRUE(IccProfile::inspect(badCount));
    EXPECT_EQ(IccProfile::inspect(badCount)->description, "");
    std::string badRecord = profile("mntr", "RGB ", mlucDesc(u"Name"));
    // The text offset inside the record. Added to the tag's start at 144, it wraps in 32 bits to
    // 128, a place inside the profile.
    put32(badRecord, 144 + 24, 0xFFFFFFF0);
    ASSERT_TRUE(IccProfile::inspect(badRecord));
    EXPECT_EQ(IccProfile::inspect(badRecord)->description, "");
}

}  // namespace
}  // namespace velmora
