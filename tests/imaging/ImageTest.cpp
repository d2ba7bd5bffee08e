// The lazy image handle: geometry of crop, translate, scale and clamp, and
// the way in from bitmaps.
#include <gtest/gtest.h>

#include <cmath>

#include "support/PictureFixtures.h"
#include "imaging/Image.h"
#include "imaging/Imaging.h"

namespace velmora {
namespace {

using namespace picturefixtures;
using vips::VImage;

// The quadrant picture in working form.
Image workingQuadrants(int w = 48, int h = 32) {
    // libvips has to be set up before the picture is built. The scale by 1/255 turns 8-bit values
    // into floats from 0 to 1, so 255 becomes 1.0.
    Imaging::initialize();
    return Image(quadrants(w, h).cast(VIPS_FORMAT_FLOAT).linear(1.0 / 255, 0.0));
}

TEST(ImageTest, CropKeepsPlaceAndIntersectsWithTheExtent) {
    const Image image = workingQuadrants().translated(10, 20);
    EXPECT_EQ(image.extent(), (Rect{10, 20, 48, 32}));

    // The picture spans x 10 to 58 and y 20 to 52, so only 18 by 12 pixels remain from (40, 40)
    // on. Pixels are still addressed in the moved coordinates: (50, 45) is (40, 25) in the unmoved
    // picture, in its bottom right quadrant.
    const Image corner = image.crop({40, 40, 100, 100});
    EXPECT_EQ(corner.extent(), (Rect{40, 40, 18, 12}));
    EXPECT_EQ(colourName(pixel(corner, 50, 45)), 'W');

    // Fractions round outwards to whole pixels.
    EXPECT_EQ(image.crop({10.5, 20.2, 3.1, 2.0}).extent(), (Rect{10, 20, 4, 3}));

    // The rectangle ends at (5, 5), before the picture begins at (10, 20). Having no overlap is a
    // valid, empty result and not an error.
    const Image outside = image.crop({0, 0, 5, 5});
    EXPECT_TRUE(outside.isEmpty());
    EXPECT_FALSE(outside.isBroken());
    EXPECT_EQ(outside.extent(), (Rect{}));
}

TEST(ImageTest, TranslateMovesTheOriginOnly) {
    const Image image = workingQuadrants();
    const Image moved = image.translated(-7, 5);
    EXPECT_EQ(moved.extent(), (Rect{-7, 5, 48, 32}));
    EXPECT_EQ(pixel(moved, -7, 5), pixel(image, 0, 0));
    EXPECT_EQ(moved.translated(7, -5).extent(), image.extent());
}

TEST(ImageTest, ClampedCropRepeatsTheEdgePixelsOutwards) {
    const Image image = workingQuadrants();
    // Far to the left of the picture and beyond its top and bottom.
    const Image strip = image.clampedCrop({-100, -50, 110, 132});
    EXPECT_EQ(strip.extent(), (Rect{-100, -50, 110, 132}));
    // Coordinates outside are clamped per axis: (-100, -50) reads pixel (0, 0), and (-100, 81)
    // reads (0, 31), the bottom left corner.
    EXPECT_EQ(colourName(pixel(strip, -100, -50)), 'R');
    EXPECT_EQ(colourName(pixel(strip, -100, 81)), 'B');
    EXPECT_EQ(pixel(strip, -1, 20), pixel(image, 0, 20));
    // Where the rectangle overlaps the picture, its own pixels.
    EXPECT_EQ(pixel(strip, 5, 20), pixel(image, 5, 20));
    // This rectangle doesn't touch the picture at all, yet it is filled: (63, 43) clamps to (47,
    // 31).
    EXPECT_EQ(colourName(pixel(image.clampedCrop({60, 40, 4, 4}), 63, 43)), 'W');
}

TEST(ImageTest, ScalingSetsTheRoundedSizeAndShrinksWithoutBleeding) {
    const Image image = workingQuadrants(480, 320);
    const Image half = image.scaled(0.5, 0.25);
    EXPECT_EQ(half.extent(), (Rect{0, 0, 240, 80}));
    EXPECT_EQ(quadrantColours(half), "RGBW");
    // 320 / 3 is 106.67, which rounds to 107. The origin scales along with the size, so (100, 10)
    // becomes (50, 5) at one half.
    EXPECT_EQ(image.scaled(1.0 / 3, 1.0 / 3).extent(), (Rect{0, 0, 160, 107}));
    EXPECT_EQ(image.translated(100, 10).scaled(0.5, 0.5).extent(), (Rect{50, 5, 240, 160}));
    const Image doubled = image.scaled(2, 2);
    EXPECT_EQ(doubled.extent(), (Rect{0, 0, 960, 640}));
    EXPECT_EQ(quadrantColours(doubled), "RGBW");

    // A factor of zero or NaN is an error, while a valid factor that leaves less than a pixel,
    // here 480 * 1e-6, gives an empty image.
    EXPECT_TRUE(image.scaled(0, 1).isBroken());
    EXPECT_TRUE(image.scaled(NAN, 1).isBroken());
    EXPECT_TRUE(image.scaled(1e-6, 1e-6).isEmpty());
}

TEST(ImageTest, ShrinkingAlphaDoesNotDarkenTheEdgesOfSeeThroughParts) {
    Imaging::initialize();
    // Opaque white on the left, fully transparent black on the right.
    const VImage xy = VImage::xyz(64, 16);
    // Band 0 of the xyz picture holds each pixel's x, so columns 0 to 31 are white.
    const VImage left = (xy[0] < 32).ifthenelse(std::vector<double>{1, 1, 1, 1}, std::vector<double>{0, 0, 0, 0});
    const Image image(left.cast(VIPS_FORMAT_FLOAT));
    const Image small = image.scaled(0.25, 0.25);
    // The pixel on the border is partly see-through, but still white.
    const auto edge = pixel(small, 8, 2);
    // At a quarter of the size the border at x = 32 falls at x = 8. Averaging colours without
    // weighing them by alpha would mix in the transparent black and turn this pixel grey.
    EXPECT_GT(edge[3], 0.05);
    EXPECT_LT(edge[3], 0.95);
    EXPECT_NEAR(edge[0], 1.0, 0.02);
}

TEST(ImageTest, BitmapsComeInInWorkingForm) {
    Bitmap bitmap;
    bitmap.width = 2;
    bitmap.height = 2;
    bitmap.rowBytes = 12;  // rows padded by 4 bytes
    bitmap.alpha = AlphaKind::premultipliedLast;
    // Two pixels take 8 bytes and the 9s fill each row up to 12. Pixel (1, 1) therefore starts at
    // byte 16, and a reader that ignored rowBytes would get it wrong.
    bitmap.pixels = {
        128, 64, 0, 128, 255, 255, 255, 255, 9, 9, 9, 9,  //
        0,   0,  0, 0,   0,   0,   255, 255, 9, 9, 9, 9,
    };
    const auto image = Image::fromBitmap(bitmap);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), (Rect{0, 0, 2, 2}));
    ASSERT_TRUE(image->hasAlpha());
    EXPECT_EQ(image->vips().format(), VIPS_FORMAT_FLOAT);
    const auto first = pixel(*image, 0, 0);
    EXPECT_NEAR(first[0], 1.0, 0.01);  // 128 / (128 / 255) straight
    EXPECT_NEAR(first[1], 0.5, 0.01);
    EXPECT_NEAR(first[3], 128 / 255.0, 1e-6);
    EXPECT_EQ(pixel(*image, 1, 1), (std::vector<double>{0, 0, 1, 1}));

    // With the fourth byte skipped there is nothing to divide by, so the same 128 now stays 128 /
    // 255.
    bitmap.alpha = AlphaKind::noneSkipLast;
    const auto opaque = Image::fromBitmap(bitmap);
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->hasAlpha());
    EXPECT_NEAR(pixel(*opaque, 0, 0)[0], 128 / 255.0, 1e-6);

    // Ten bytes don't even fill one row of 12, so no image comes back.
    bitmap.pixels.resize(10);
    EXPECT_FALSE(Image::fromBitmap(bitmap));
    EXPECT_FALSE(Image::fromBitmap(Bitmap{}));
}

TEST(ImageTest, WithoutAlphaKeepsTheColourBands) {
    const Image image(VImage::black(4, 4, VImage::option()->set("bands", 4)).cast(VIPS_FORMAT_FLOAT));
    const Image opaque = image.translated(3, 3).withoutAlpha();
    EXPECT_FALSE(opaque.hasAlpha());
    EXPECT_EQ(opaque.vips().bands(), 3);
    EXPECT_EQ(opaque.extent(), (Rect{3, 3, 4, 4}));
}

TEST(ImageTest, AFailedOperationGivesABrokenImageThatStaysBroken) {
    // A NaN edge breaks the crop, and each later operation must hand the broken state on rather
    // than return an empty image.
    const Image broken = workingQuadrants().crop({NAN, 0, 1, 1});
    EXPECT_TRUE(broken.isBroken());
    EXPECT_TRUE(broken.translated(1, 1).isBroken());
    EXPECT_TRUE(broken.scaled(2, 2).isBroken());
    EXPECT_TRUE(broken.clampedCrop({0, 0, 4, 4}).isBroken());
    // This one starts from a sound image: a width of 1e12 doesn't fit the int in which libvips
    // keeps sizes.
    EXPECT_TRUE(workingQuadrants().clampedCrop({0, 0, 1e12, 4}).isBroken());
}

}  // namespace
}  // namespace velmora
