// Rendering a rectangle of a lazy image to an 8-bit bitmap, and drawing
// bitmaps into a context.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/PictureFixtures.h"
#include "imaging/BitmapContext.h"
#include "imaging/Image.h"
#include "imaging/Imaging.h"

namespace velmora {
namespace {

using vips::VImage;

// A 1-pixel-high working-form image with the given RGBA values.
Image row(const std::vector<std::vector<double>>& pixels) {
    Imaging::initialize();
    std::vector<float> values;
    // Each pixel must give exactly four values, since the band count below is fixed at 4 and the
    // width is the number of pixels.
    for (const auto& p : pixels) values.insert(values.end(), p.begin(), p.end());
    // libvips makes its own copy, so the vector may go out of scope when the function returns.
    VipsImage* image = vips_image_new_from_memory_copy(values.data(), values.size() * sizeof(float),
                                                       int(pixels.size()), 1, 4, VIPS_FORMAT_FLOAT);
    return Image(VImage(image));
}

// Four bytes per pixel, so x is multiplied by 4. Nothing is checked: x and y must lie within the
// bitmap.
std::vector<int> bytesAt(const Bitmap& b, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = b.row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(RenderTest, ValuesAreClampedRoundedAndPremultipliedWhenAsked) {
    const Image image = row({{1.0, 0.5, 0.0, 0.5}, {-0.2, 1.3, 0.502, 1.0}, {0.25, 0.25, 0.25, 0.0}});
    const Rect all{0, 0, 3, 1};

    const auto straight = Imaging::render(image, all, ColorSpace::sRGB(), AlphaKind::last);
    ASSERT_TRUE(straight);
    EXPECT_EQ(straight->width, 3);
    EXPECT_EQ(straight->rowBytes, 12);
    EXPECT_EQ(straight->alpha, AlphaKind::last);
    // 0.5 times 255 is 127.5 and rounds up to 128.
    EXPECT_EQ(bytesAt(*straight, 0, 0), (std::vector<int>{255, 128, 0, 128}));
    // -0.2 is clamped to 0 and 1.3 to 255, while 0.502 gives 128.01 and so 128.
    EXPECT_EQ(bytesAt(*straight, 1, 0), (std::vector<int>{0, 255, 128, 255}));

    const auto premultiplied = Imaging::render(image, all, ColorSpace::sRGB(), AlphaKind::premultipliedLast);
    ASSERT_TRUE(premultiplied);
    // Colour is multiplied by alpha: 0.5 times 0.5 is 0.25, or 63.75 of 255, which becomes 64.
    EXPECT_EQ(bytesAt(*premultiplied, 0, 0), (std::vector<int>{128, 64, 0, 128}));
    EXPECT_EQ(bytesAt(*premultiplied, 2, 0), (std::vector<int>{0, 0, 0, 0}));

    const auto opaque = Imaging::render(image, all, ColorSpace::sRGB(), AlphaKind::noneSkipLast);
    ASSERT_TRUE(opaque);
    // The alpha of 0.5 is ignored, not applied: the colour bytes match the straight ones and the
    // fourth byte is 255. Even the fully transparent pixel below keeps its colour, 0.25 giving 64.
    EXPECT_EQ(bytesAt(*opaque, 0, 0), (std::vector<int>{255, 128, 0, 255}));
    EXPECT_EQ(bytesAt(*opaque, 2, 0), (std::vector<int>{64, 64, 64, 255}));
}

TEST(RenderTest, OnlyTheRectangleIsRenderedAndOutsideIsTransparent) {
    Imaging::initialize();
    // The 48 by 32 picture covers x from 100 up to 148 and y from 50 up to 82.
    const Image image(picturefixtures::quadrants(48, 32).cast(VIPS_FORMAT_FLOAT).linear(1.0 / 255, 0.0), 100, 50);
    // These bytes are no real profile; rendering only has to attach them to the result.
    const ColorSpace label{"profile bytes"};

    // Straddling the picture's top-left corner.
    const auto corner = Imaging::render(image, {90, 40, 20, 20}, label, AlphaKind::premultipliedLast);
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->width, 20);
    EXPECT_EQ(corner->height, 20);
    EXPECT_EQ(corner->colorSpace, label);
    EXPECT_EQ(bytesAt(*corner, 0, 0), (std::vector<int>{0, 0, 0, 0}));
    // Position (9, 19) is image point (99, 59), one column left of the picture, while (10, 10) is
    // its first pixel at (100, 50).
    EXPECT_EQ(bytesAt(*corner, 9, 19), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(bytesAt(*corner, 10, 10), (std::vector<int>{255, 0, 0, 255}));

    // Entirely outside the picture; without an alpha channel, transparent turns into opaque black.
    const auto opaque = Imaging::render(image, {0, 0, 2, 2}, label, AlphaKind::noneSkipLast);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(bytesAt(*opaque, 1, 1), (std::vector<int>{0, 0, 0, 255}));

    // (124, 66) is the picture's own (24, 16), the first pixel of the lower right quadrant, which
    // is white.
    const auto inside = Imaging::render(image, {124, 66, 24, 16}, label, AlphaKind::noneSkipLast);
    ASSERT_TRUE(inside);
    EXPECT_EQ(bytesAt(*inside, 0, 0), (std::vector<int>{255, 255, 255, 255}));

    // An empty image is not a broken one: it renders as transparent pixels instead of giving
    // nothing.
    const auto empty = Imaging::render(Image(), {0, 0, 3, 3}, label, AlphaKind::last);
    ASSERT_TRUE(empty);
    EXPECT_EQ(bytesAt(*empty, 2, 2), (std::vector<int>{0, 0, 0, 0}));
}

TEST(RenderTest, NothingForBrokenImagesAndImpossibleRectangles) {
    const Image image = row({{1, 1, 1, 1}});
    EXPECT_FALSE(Imaging::render(Image::broken(), {0, 0, 1, 1}, {}, AlphaKind::last));
    EXPECT_FALSE(Imaging::render(image, {0, 0, 0, 1}, {}, AlphaKind::last));
    EXPECT_FALSE(Imaging::render(image, {0, 0, NAN, 1}, {}, AlphaKind::last));
    // 1e7 by 1e7 pixels at four bytes each would be 4e14 bytes, so the size alone is refused.
    EXPECT_FALSE(Imaging::render(image, {0, 0, 1e7, 1e7}, {}, AlphaKind::last));
}

TEST(RenderTest, AnErrorWhileComputingPixelsGivesNothing) {
    Imaging::initialize();
    // A picture whose pixels come from a file cut short after its header was
    // read.
    picturefixtures::TempDir dir;
    const Image image = picturefixtures::cutShortAfterOpening(dir);
    // The file opens without trouble, so the error shows only here, when pixels are asked for, and
    // neither call may report a half-filled result as a success.
    EXPECT_FALSE(Imaging::render(image, {0, 0, 512, 512}, {}, AlphaKind::noneSkipLast));
    auto context = BitmapContext::create(512, 512, ColorSpace::sRGB(), AlphaKind::noneSkipLast);
    EXPECT_FALSE(context->drawRendered(image, {0, 0, 512, 512}, 0, 0));
}

TEST(RenderTest, RenderingIntoAContextGivesTheSamePixelsAsRenderingThenDrawing) {
    Imaging::initialize();
    // Noise with a varying alpha, placed away from the origin, so that every
    // byte differs and each alpha kind has work to do.
    const VImage noise = picturefixtures::noisy(300, 200).cast(VIPS_FORMAT_FLOAT).linear(1.0 / 255, 0.0);
    const VImage alpha = VImage::xyz(300, 200).extract_band(0).linear(1.0 / 300, 0.0);
    const Image image(noise.bandjoin(alpha), 40, 30);
    // The rectangle is in image coordinates; x and y say where its top-left corner lands in the
    // context and may be negative.
    struct Case {
        Rect rect;
        std::int64_t x, y;
    };
    // In the 400 by 300 context, the third case keeps only 150 columns and 120 rows of its 260 by
    // 160, and the fourth loses its first 20 columns and 10 rows. Fractional origins must be
    // snapped the same way on both paths.
    const Case cases[] = {
        {{40, 30, 300, 200}, 10, 5},     // the whole picture, inside the context
        {{0, 0, 120, 90}, 0, 0},         // straddling the picture's corner: outside parts too
        {{200, 150, 260, 160}, 250, 180},  // running over the context's right and bottom edges
        {{100.5, 60.2, 80, 70}, -20, -10},  // fractional, and over the context's top-left
        {{1000, 1000, 30, 20}, 5, 5},    // nothing of the picture
    };
    for (const AlphaKind kind : {AlphaKind::premultipliedLast, AlphaKind::last, AlphaKind::noneSkipLast}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << int(kind) << " " << c.rect.x << "," << c.rect.y);
            auto viaBitmap = BitmapContext::create(400, 300, ColorSpace::sRGB(), kind);
            auto direct = BitmapContext::create(400, 300, ColorSpace::sRGB(), kind);
            ASSERT_TRUE(viaBitmap && direct);
            // One path goes through a separate bitmap, the other writes straight into the context;
            // clipping happens in draw for the first and in drawRendered for the second.
            const auto piece = Imaging::render(image, c.rect, ColorSpace::sRGB(), kind);
            ASSERT_TRUE(piece);
            viaBitmap->draw(*piece, c.x, c.y);
            ASSERT_TRUE(direct->drawRendered(image, c.rect, c.x, c.y));
            EXPECT_TRUE(viaBitmap->snapshot()->pixels == direct->snapshot()->pixels);
        }
    }

    auto context = BitmapContext::create(16, 16, ColorSpace::sRGB(), AlphaKind::last);
    EXPECT_FALSE(context->drawRendered(Image::broken(), {0, 0, 4, 4}, 0, 0));
    EXPECT_FALSE(context->drawRendered(image, {0, 0, 0, 4}, 0, 0));
    EXPECT_FALSE(context->drawRendered(image, {0, 0, 1e7, 1e7}, 0, 0));
    (void)context->snapshot();
    EXPECT_FALSE(context->drawRendered(image, {0, 0, 4, 4}, 0, 0));  // spent
}

// Opaque pictures are converted to bytes while the tiles are stored: the
// bytes must be libvips' own, also for values a hair either side of a
// rounding tie and far out of range.
TEST(RenderTest, OpaqueRenderingIntoAContextRoundsExactlyAsLibvips) {
    Imaging::initialize();
    std::vector<float> values;
    // For byte k the centres are its exact value k / 255 and the ties half a step above and below.
    // At 256 the values go just past the top of the range.
    for (int k = 0; k <= 256; ++k) {
        for (const double centre : {k / 255.0, (k + 0.5) / 255.0, (k - 0.5) / 255.0}) {
            float v = float(centre);
            // Three steps down and then seven values upwards give three floats below the centre,
            // the centre and three above it.
            for (int step = 0; step < 3; ++step) v = std::nextafter(v, -1.0f);
            for (int step = 0; step < 7; ++step, v = std::nextafter(v, 2.0f)) values.push_back(v);
        }
    }
    for (const float v : {-0.5f, 1.5f, -1e30f, 1e30f, -0.0f, 0.999f, 1.001f}) values.push_back(v);
    for (const int bands : {3, 4}) {
        SCOPED_TRACE(bands);
        // The padding depends on the band count, so each pass starts from a fresh copy. The 5404
        // values are filled up to 5568 for three bands, 29 rows of 64 pixels, and to 5632 for
        // four, 22 rows.
        std::vector<float> padded = values;
        while (padded.size() % std::size_t(bands * 64) != 0) padded.push_back(0.5f);
        const int width = 64, height = int(padded.size() / std::size_t(bands * width));
        VipsImage* raw = vips_image_new_from_memory_copy(padded.data(), padded.size() * sizeof(float), width, height,
                                                         bands, VIPS_FORMAT_FLOAT);
        const Image image{VImage(raw)};
        const Rect all{0, 0, double(width), double(height)};
        const auto viaLibvips = Imaging::render(image, all, ColorSpace::sRGB(), AlphaKind::noneSkipLast);
        auto context = BitmapContext::create(width, height, ColorSpace::sRGB(), AlphaKind::noneSkipLast);
        ASSERT_TRUE(viaLibvips && context);
        ASSERT_TRUE(context->drawRendered(image, all, 0, 0));
        const auto stored = context->snapshot();
        // Counted instead of checked one by one, so a mismatch gives one failure and not
        // thousands.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < stored->pixels.size(); ++i) differing += stored->pixels[i] != viaLibvips->pixels[i];
        EXPECT_EQ(differing, 0u);
    }
}

TEST(BitmapContextTest, DrawReplacesPixelsExactlyAndClipsAtTheEdges) {
    auto context = BitmapContext::create(4, 3, ColorSpace{"icc"}, AlphaKind::premultipliedLast);
    ASSERT_TRUE(context);
    Bitmap piece;
    piece.width = 2;
    piece.height = 2;
    piece.rowBytes = 8;
    piece.alpha = AlphaKind::premultipliedLast;
    piece.pixels = {10, 20, 30, 40, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
    context->draw(piece, 1, 1);
    context->draw(piece, -1, -1);  // only its last pixel lands, at (0, 0)
    context->draw(piece, 3, 2);    // only its first pixel lands, at (3, 2)
    context->draw(piece, 9, 9);    // nothing lands

    auto done = context->snapshot();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->width, 4);
    EXPECT_EQ(done->rowBytes, 16);
    EXPECT_EQ(done->colorSpace, ColorSpace{"icc"});
    EXPECT_EQ(bytesAt(*done, 0, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(bytesAt(*done, 1, 1), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(bytesAt(*done, 2, 2), (std::vector<int>{0, 0, 0, 0}));  // copied, not blended
    EXPECT_EQ(bytesAt(*done, 3, 2), (std::vector<int>{10, 20, 30, 40}));
    // No draw reached this pixel, so it keeps the zeros the context began with.
    EXPECT_EQ(bytesAt(*done, 3, 0), (std::vector<int>{0, 0, 0, 0}));

    // The pixels were handed over: the context is spent.
    EXPECT_FALSE(context->snapshot());
}

TEST(BitmapContextTest, PixelsAreConvertedBetweenAlphaKinds) {
    Bitmap straight;
    straight.width = 1;
    straight.height = 1;
    straight.rowBytes = 4;
    straight.alpha = AlphaKind::last;
    straight.pixels = {200, 100, 0, 128};

    auto premultiplied = BitmapContext::create(1, 1, {}, AlphaKind::premultipliedLast);
    premultiplied->draw(straight, 0, 0);
    // 200 * 128 / 255 is 100.4 and 100 * 128 / 255 is 50.2, rounded to 100 and 50.
    EXPECT_EQ(bytesAt(*premultiplied->snapshot(), 0, 0), (std::vector<int>{100, 50, 0, 128}));

    auto opaque = BitmapContext::create(1, 1, {}, AlphaKind::noneSkipLast);
    opaque->draw(straight, 0, 0);
    // Drawing into an opaque context multiplies by alpha as well, as if over black, and sets the
    // fourth byte to 255. This differs from Imaging::render, which leaves the colour unmultiplied
    // for the same alpha kind.
    EXPECT_EQ(bytesAt(*opaque->snapshot(), 0, 0), (std::vector<int>{100, 50, 0, 255}));

    Bitmap pre = straight;
    pre.alpha = AlphaKind::premultipliedLast;
    pre.pixels = {100, 50, 0, 128};
    auto back = BitmapContext::create(1, 1, {}, AlphaKind::last);
    back->draw(pre, 0, 0);
    EXPECT_EQ(bytesAt(*back->snapshot(), 0, 0), (std::vector<int>{199, 100, 0, 128}));
}

TEST(BitmapContextTest, AbsurdSizesAreRefusedBeforeAllocating) {
    EXPECT_FALSE(BitmapContext::create(0, 10, {}, AlphaKind::last));
    EXPECT_FALSE(BitmapContext::create(10, -1, {}, AlphaKind::last));
    // A single row this long needs only 8 MiB, so the length of the side is refused, not the
    // amount of memory.
    EXPECT_FALSE(BitmapContext::create(std::int64_t(1) << 21, 1, {}, AlphaKind::last));
    EXPECT_FALSE(BitmapContext::create(1 << 20, 1 << 20, {}, AlphaKind::last));  // 4 TiB
    const auto fine = BitmapContext::create(3, 2, {}, AlphaKind::noneSkipLast);
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->width(), 3);
    EXPECT_EQ(fine->height(), 2);
}

}  // namespace
}  // namespace velmora
