/*
 * Checks how a picture is divided into frames of one size, where each tile pairs a frame with a
 * core, the part of the picture that tile answers for. The plain grid from FrameLayout::of is
 * pinned with written-out numbers; the anchored and visible-part layouts are then compared with
 * other layouts or put through expectCoversOnce, which shows that the cores partition the picture
 * wherever the grid lines fall. Cores and frames hold whole numbers in doubles, so they are
 * compared exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/SizeMath.h"
#include "engine/FramePlacement.h"

using namespace velmora;

namespace {

// Shared edges count as inside, so a core that reaches the picture's border, or fills the whole
// picture, passes.
bool contains(const Rect& outer, const Rect& inner) {
    return outer.minX() <= inner.minX() && outer.minY() <= inner.minY() && inner.maxX() <= outer.maxX() &&
           inner.maxY() <= outer.maxY();
}

// The cores cover the picture exactly once, each inside it, and every frame
// holds its core with the margin around it (or the whole picture).
void expectCoversOnce(const FrameLayout& layout, PixelSize input) {
    const Rect picture{0, 0, double(input.width), double(input.height)};
    double area = 0;
    for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
        const Tile& t = layout.tiles[i];
        EXPECT_TRUE(contains(picture, t.core)) << i;
        EXPECT_GT(t.core.width * t.core.height, 0) << i;
        EXPECT_EQ(t.frame.width, double(layout.frameSize.width)) << i;
        EXPECT_EQ(t.frame.height, double(layout.frameSize.height)) << i;
        // Only tiled frames carry the margin; a whole frame starts at the picture's own corner.
        if (layout.mode == FrameMode::tiled) {
            const Rect grown{t.core.x - Tiling::margin, t.core.y - Tiling::margin, t.core.width + 2 * Tiling::margin,
                             t.core.height + 2 * Tiling::margin};
            EXPECT_TRUE(contains(t.frame, grown)) << i;
        }
        area += t.core.width * t.core.height;
        for (std::size_t j = 0; j < i; ++j) {
            const Rect& o = layout.tiles[j].core;
            // The comparisons are strict, so neighbours that only share an edge, one ending at 448
            // and the next starting there, do not overlap.
            const bool overlap =
                t.core.minX() < o.maxX() && o.minX() < t.core.maxX() && t.core.minY() < o.maxY() && o.minY() < t.core.maxY();
            EXPECT_FALSE(overlap) << i << " and " << j;
        }
    }
    // Cores that lie inside the picture without overlapping can add up to its full area only if
    // they leave no gap. The sum is exact, as whole numbers of this size fit a double: 3000 × 2000
    // gives 6,000,000.
    EXPECT_EQ(area, picture.width * picture.height);
}

}  // namespace

TEST(FrameLayout, PicturesUpToTheLimitAreOneWholeFramePaddedToTheSmallestSide) {
    struct Case {
        PixelSize input;
        PixelSize frame;
    };
    // A side below 64 is raised to 64 and a longer one is kept without rounding, so 1 × 500
    // becomes 64 × 500.
    for (const auto& c : {Case{{1024, 1024}, {1024, 1024}}, Case{{1024, 700}, {1024, 700}},
                          Case{{40, 30}, {64, 64}}, Case{{1, 500}, {64, 500}}}) {
        const auto layout = FrameLayout::of(c.input);
        EXPECT_EQ(layout.mode, FrameMode::wholeFrame) << c.input.text();
        EXPECT_EQ(layout.frameSize, c.frame) << c.input.text();
        ASSERT_EQ(layout.tiles.size(), 1u) << c.input.text();
        // The core keeps the picture's own size, so padding is never taken for picture.
        EXPECT_EQ(layout.tiles[0].core, (Rect{0, 0, double(c.input.width), double(c.input.height)}));
        EXPECT_EQ(layout.tiles[0].frame, (Rect{0, 0, double(c.frame.width), double(c.frame.height)}));
        // Wherever the visible part is, a small picture stays one frame.
        EXPECT_EQ(FrameLayout::around(c.input, {3, 4, 10, 10}).tiles, layout.tiles);
    }
}

TEST(FrameLayout, TheOrdinaryGridRunsRowByRowFromTheTopLeft) {
    // Each 512 frame gives up 32 on both sides, which leaves a step of 448. Across, 6 × 448 = 2688
    // leaves 312 for a seventh column; down, 4 × 448 = 1792 leaves 208 for a fifth row; 7 × 5 =
    // 35.
    const auto layout = FrameLayout::of({3000, 2000});
    EXPECT_EQ(layout.mode, FrameMode::tiled);
    EXPECT_EQ(layout.frameSize, (PixelSize{512, 512}));
    ASSERT_EQ(layout.tiles.size(), 35u);
    EXPECT_EQ(layout.tiles[0].core, (Rect{0, 0, 448, 448}));
    EXPECT_EQ(layout.tiles[0].frame, (Rect{-32, -32, 512, 512}));
    EXPECT_EQ(layout.tiles[6].core, (Rect{2688, 0, 312, 448}));
    EXPECT_EQ(layout.tiles[7].core, (Rect{0, 448, 448, 448}));
    EXPECT_EQ(layout.tiles[34].core, (Rect{2688, 1792, 312, 208}));
    EXPECT_EQ(layout.tiles[34].frame, (Rect{2656, 1760, 512, 512}));
    expectCoversOnce(layout, {3000, 2000});

    // One pixel past the limit is tiled; the last column is one pixel wide.
    const auto thin = FrameLayout::of({1025, 10});
    // Two full cores reach 896, so the third takes the remaining 1025 - 896 = 129 pixels, while
    // its frame keeps the full 512.
    EXPECT_EQ(thin.mode, FrameMode::tiled);
    ASSERT_EQ(thin.tiles.size(), 3u);
    EXPECT_EQ(thin.tiles[2].core, (Rect{896, 0, 129, 10}));
    EXPECT_EQ(thin.tiles[2].frame, (Rect{864, -32, 512, 512}));
}

TEST(FrameLayout, AnAnchoredGridHasALineThroughTheAnchorAndNarrowerFirstCores) {
    struct Case {
        PixelSize input;
        std::int64_t x, y;
        PixelSize frame;
    };
    for (const auto& c : {Case{{3000, 2000}, 1000, 700, {512, 512}}, Case{{3000, 2000}, 448, 896, {512, 512}},
                          Case{{2500, 1100}, 2499, 1099, {512, 512}}, Case{{4000, 3000}, 1234, 567, {384, 448}}}) {
        const auto layout = FrameLayout::anchoredAt(c.input, c.x, c.y, c.frame);
        SCOPED_TRACE(c.input.text() + " at " + std::to_string(c.x) + ", " + std::to_string(c.y));
        EXPECT_EQ(layout.frameSize, c.frame);
        expectCoversOnce(layout, c.input);
        const auto anchored = std::find_if(layout.tiles.begin(), layout.tiles.end(), [&](const Tile& t) {
            return t.core.x == double(c.x) && t.core.y == double(c.y);
        });
        // This has to be fatal, because the next check dereferences the iterator.
        ASSERT_NE(anchored, layout.tiles.end());
        EXPECT_EQ(anchored->frame, (Rect{double(c.x - Tiling::margin), double(c.y - Tiling::margin),
                                         double(c.frame.width), double(c.frame.height)}));
        // The first core ends on the grid line before the anchor.
        const std::int64_t stepX = c.frame.width - 2 * Tiling::margin;
        EXPECT_EQ(layout.tiles[0].core.x, 0);
        // With a step of 448, x = 1000 leaves a first core of 1000 % 448 = 104. At x = 448 the
        // remainder is 0 and the first core is a whole step, or the picture's width if that is
        // less.
        EXPECT_EQ(layout.tiles[0].core.width, double(c.x % stepX == 0 ? std::min(stepX, c.input.width) : c.x % stepX));
    }
    // Anchors outside the picture are taken to its nearest pixel.
    EXPECT_EQ(FrameLayout::anchoredAt({3000, 2000}, -50, -1).tiles, FrameLayout::of({3000, 2000}).tiles);
    EXPECT_EQ(FrameLayout::anchoredAt({3000, 2000}, 9000, 5000).tiles,
              FrameLayout::anchoredAt({3000, 2000}, 2999, 1999).tiles);
}

TEST(FrameLayout, AroundASmallVisiblePartOneCutFrameCoversIt) {
    const PixelSize input{3000, 2000};
    struct Case {
        Rect visible;
        PixelSize frame;  // the cut frame's size
    };
    // The margin is added on both sides before the size is chosen: 300 + 64 = 364 and 200 + 64 =
    // 264 both end at 384, 500 + 64 = 564 ends at 576, and 576 + 64 = 640 is still one cut frame.
    for (const auto& c : {Case{{1000, 700, 300, 200}, {384, 384}}, Case{{1000.5, 700.25, 10, 10}, {384, 384}},
                          Case{{10, 20, 500, 300}, {576, 384}}, Case{{2400, 1400, 576, 576}, {640, 640}}}) {
        const auto layout = FrameLayout::around(input, c.visible);
        SCOPED_TRACE(std::to_string(c.visible.x) + ", " + std::to_string(c.visible.y));
        EXPECT_EQ(layout.frameSize, c.frame);
        expectCoversOnce(layout, input);
        const auto covering = std::count_if(layout.tiles.begin(), layout.tiles.end(),
                                            [&](const Tile& t) { return contains(t.core, c.visible); });
        // The cores are counted, not the frames: the visible part must lie wholly in what one tile
        // supplies, without leaning on that tile's margin.
        EXPECT_EQ(covering, 1);
    }
}

TEST(FrameLayout, AroundALargeOrEmptyVisiblePartTheStandardFramesAreUsed) {
    const PixelSize input{3000, 2000};
    EXPECT_EQ(FrameLayout::around(input, {}).tiles, FrameLayout::of(input).tiles);
    // No width is enough to make the part empty, whatever its height.
    EXPECT_EQ(FrameLayout::around(input, {5, 5, 0, 300}).tiles, FrameLayout::of(input).tiles);
    // 577 + 2 × 32 rounds up to 656 > 640: the standard frames, lines through the corner.
    const auto large = FrameLayout::around(input, {1000.7, 700, 577, 100});
    EXPECT_EQ(large.frameSize, (PixelSize{512, 512}));
    // The corner's fraction is dropped, so 1000.7 anchors the grid at pixel 1000.
    EXPECT_EQ(large.tiles, FrameLayout::anchoredAt(input, 1000, 700).tiles);
}
