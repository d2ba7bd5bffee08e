// Drawing the sample scene with cairo.

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>

#include "output/samples/SampleImages.h"

namespace velmora::SampleImages {

namespace {

// The three deleters tie cairo's reference counts to unique_ptr, so each early return in scene()
// releases what was made up to then.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};

void setColour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.red, c.green, c.blue); }

// cairo_fill also clears the current path, so the next shape starts afresh.
void fillRect(cairo_t* cr, double x, double y, double width, double height) {
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
}

// Only adds a segment to the path. The caller strokes, which lets one cairo_stroke draw a whole
// group of lines.
void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
}

// The sample's font "Helvetica-Bold": family Helvetica, bold. Fontconfig
// resolves it to the installed bold sans-serif where Helvetica is missing.
void selectSampleFont(cairo_t* cr, double size) {
    cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    // The user space is flipped (y up); glyphs are drawn y-down, so their
    // matrix flips them back upright.
    cairo_matrix_t matrix;
    // The negative y scale cancels the flip made in draw(); without it the text would stand upside
    // down.
    cairo_matrix_init_scale(&matrix, size, -size);
    cairo_set_font_matrix(cr, &matrix);
}

// Paints from back to front, each step covering what lies below it, so the numbered steps must
// keep their order. Nearly all measures are fractions of w and h, with lower limits of one pixel
// for thin lines and bars.
void draw(cairo_t* cr, double w, double h, int variant) {
    // Widening to long long first keeps the absolute value defined even for the smallest int.
    const Sample& palette = samples()[std::size_t(std::llabs(static_cast<long long>(variant)) % 3)];
    const double pi = std::numbers::pi;

    // y up: origin at the bottom-left.
    cairo_translate(cr, 0, h);
    // Must follow the translation: together they send y = 0 to the bottom edge and y = h to the
    // top row.
    cairo_scale(cr, 1, -1);

    // 1 sky
    {
        std::unique_ptr<cairo_pattern_t, PatternDeleter> sky(cairo_pattern_create_linear(0, 0.45 * h, 0, h));
        cairo_pattern_add_color_stop_rgb(sky.get(), 0, palette.horizon.red, palette.horizon.green,
                                         palette.horizon.blue);
        cairo_pattern_add_color_stop_rgb(sky.get(), 1, palette.skyTop.red, palette.skyTop.green,
                                         palette.skyTop.blue);
        // Below 0.45h the horizon colour simply continues. That part is visible, since the hill
        // line dips as low as 0.36h.
        cairo_pattern_set_extend(sky.get(), CAIRO_EXTEND_PAD);
        // The context takes its own reference to the pattern, so the pointer may let go of it at
        // the end of this block.
        cairo_set_source(cr, sky.get());
        cairo_paint(cr);
    }

    // 2 sun: the circle inside the square at (0.74w, 0.74h) of side 0.12w
    const double sunX = 0.74 * w + 0.06 * w, sunY = 0.74 * h + 0.06 * w;
    setColour(cr, {1.00, 0.92, 0.45});
    // cairo_arc would draw a line from any current point to the start of the circle; an empty path
    // prevents that.
    cairo_new_path(cr);
    cairo_arc(cr, sunX, sunY, 0.06 * w, 0, 2 * pi);
    cairo_fill(cr);

    // 3 rays
    setColour(cr, {1.00, 0.85, 0.30});
    cairo_set_line_width(cr, std::max(w / 400, 1.0));
    for (int i = 0; i < 16; ++i) {
        // Sixteen steps of 22.5 degrees make the full turn. At w = 1600 the disc has radius 96 and
        // the rays run from 120 to 160.
        double a = i * pi / 8;
        line(cr, sunX + 0.075 * w * std::cos(a), sunY + 0.075 * w * std::sin(a), sunX + 0.1 * w * std::cos(a),
             sunY + 0.1 * w * std::sin(a));
    }
    cairo_stroke(cr);

    // 4 hills
    setColour(cr, palette.ground);
    // The outline starts at the bottom-left corner, follows 41 points of a sine wave between 0.36h
    // and 0.48h, and closes along the bottom edge. The variant shifts the wave's phase.
    cairo_move_to(cr, 0, 0);
    for (int i = 0; i <= 40; ++i)
        cairo_line_to(cr, w * i / 40, (0.42 + 0.06 * std::sin(0.45 * i + variant)) * h);
    cairo_line_to(cr, w, 0);
    cairo_close_path(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);

    // 5 wall
    const double hx = 0.18 * w, hy = 0.25 * h, hw = 0.34 * w, hh = 0.28 * h;
    setColour(cr, {0.96, 0.93, 0.85});
    fillRect(cr, hx, hy, hw, hh);

    // 6 roof
    setColour(cr, {0.70, 0.22, 0.18});
    cairo_move_to(cr, hx - 0.08 * hw, hy + hh);
    cairo_line_to(cr, hx + 0.5 * hw, hy + 1.55 * hh);
    cairo_line_to(cr, hx + 1.08 * hw, hy + hh);
    cairo_close_path(cr);
    cairo_fill(cr);

    // 7 roof lines
    setColour(cr, {0.45, 0.12, 0.10});
    cairo_set_line_width(cr, std::max(w / 600, 1.0));
    const double c = hx + 0.5 * hw;
    for (int k = 1; k <= 9; ++k) {
        double y = hy + hh + k * 0.1 * 0.55 * hh;
        // The roof is 0.55hh high and 0.58hw wide on each side of its middle. Both shrink evenly
        // towards the ridge, so each line ends on the slopes: k = 5 lies halfway up with a half
        // width of 0.29hw.
        double half = (1 - k / 10.0) * 0.58 * hw;
        line(cr, c - half, y, c + half, y);
    }
    cairo_stroke(cr);

    // 8 windows
    cairo_set_line_width(cr, std::max(w / 500, 1.0));
    const double ww = 0.26 * hw, wh = 0.32 * hh;
    // The windows cover 0.12 to 0.38 and 0.62 to 0.88 of the wall's width, which leaves room for
    // the door at 0.42 to 0.58.
    for (double wx : {hx + 0.12 * hw, hx + 0.62 * hw}) {
        double wy = hy + 0.45 * hh;
        setColour(cr, {0.30, 0.55, 0.85});
        fillRect(cr, wx, wy, ww, wh);
        setColour(cr, {1, 1, 1});
        // The rectangle is added again because the fill has used up the first one.
        cairo_rectangle(cr, wx, wy, ww, wh);
        cairo_stroke(cr);
        line(cr, wx + ww / 2, wy, wx + ww / 2, wy + wh);
        line(cr, wx, wy + wh / 2, wx + ww, wy + wh / 2);
        cairo_stroke(cr);
    }

    // 9 door
    setColour(cr, {0.40, 0.25, 0.15});
    fillRect(cr, hx + 0.42 * hw, hy, 0.16 * hw, 0.42 * hh);

    // 10 fence: pickets, then the rail
    setColour(cr, {1, 1, 1});
    // Twenty pickets, the last starting at 0.968w.
    for (double x = 0.55 * w; x < 0.97 * w; x += 0.022 * w) fillRect(cr, x, 0.18 * h, 0.008 * w, 0.12 * h);
    fillRect(cr, 0.55 * w, 0.24 * h, 0.42 * w, 0.008 * h);

    // 11 text, its baseline starting at (0.05w, 0.07h)
    setColour(cr, {0.10, 0.10, 0.35});
    selectSampleFont(cr, 0.07 * h);
    cairo_move_to(cr, 0.05 * w, 0.07 * h);
    cairo_show_text(cr, "SAMPLE 2026");
    cairo_new_path(cr);

    // 12 label
    setColour(cr, {1, 1, 1});
    fillRect(cr, 0.62 * w, 0.03 * h, 0.34 * w, 0.11 * h);

    // 13 bars, ever narrower
    setColour(cr, {0.05, 0.05, 0.10});
    double b = std::max(w / 160, 1.0);
    // The step uses the old b before it shrinks, so each gap is as wide as the bar before it: at w
    // = 1600 bars start at 992, 1012 and 1030.6. The lower limit of 1 also ends the loop; without
    // it the steps would add up to less than 286 and x would never reach 1535.
    for (double x = 0.62 * w; x < 0.62 * w + 0.34 * w - 1; x += 2 * b, b = std::max(0.93 * b, 1.0))
        fillRect(cr, x, 0.03 * h, b, 0.11 * h);
}

}  // namespace

std::optional<Bitmap> scene(int width, int height, int variant) {
    if (width <= 0 || height <= 0) return std::nullopt;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    // cairo reports failure through a surface in an error state, not a null pointer, so the status
    // is what must be tested.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    {
        std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
        draw(cr.get(), width, height, variant);
        // An error stays in the context once it occurs, so this one test covers all the drawing
        // calls.
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    }
    // Pending drawing must be finished before the pixels are read directly.
    cairo_surface_flush(surface.get());

    // cairo keeps each pixel as one native-endian 32-bit word 0xXXRRGGBB.
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // cairo may pad its rows, so the input advances by the stride and the output by exactly 4 ×
    // width.
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (!data) return std::nullopt;
    std::vector<std::uint8_t> buffer(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = data + std::size_t(y) * std::size_t(stride);
        std::uint8_t* out = buffer.data() + std::size_t(y) * std::size_t(width) * 4;
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            std::uint32_t word;
            std::memcpy(&word, in, 4);
            // Shifting the whole word gives the same bytes on either byte order: 0x00336699
            // becomes 0x33, 0x66, 0x99. The unused top byte is replaced by 255.
            out[0] = std::uint8_t(word >> 16);
            out[1] = std::uint8_t(word >> 8);
            out[2] = std::uint8_t(word);
            out[3] = 255;
        }
    }
    return makeImage(std::move(buffer), width, height);
}

}  // namespace velmora::SampleImages
