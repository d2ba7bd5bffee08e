/*
 * Maps colour values through a curve given by five points. For a picture the points are checked,
 * turned once into tangents and then into four cubic polynomials, which the row callback holds by
 * value and evaluates in vector form. The single-value function works out the tangents on each
 * call and applies the Hermite formula in double precision. Both describe the same curve, so a
 * change to the interpolation has to be made in both.
 */
#include "engine/filters/ToneCurve.h"

#include "engine/filters/WorkingImage.h"
#include "engine/filters/detail/PointKernel.h"
#include "engine/filters/detail/Simd.h"

#include <algorithm>
#include <cmath>

namespace velmora::Filters {
namespace {

using namespace detail;

// Fritsch–Carlson tangents: a cubic Hermite curve that stays monotone
// between monotone points.
std::array<double, 5> tangents(const CurvePoints& p) {
    std::array<double, 4> slope{};
    // Strictly increasing inputs, as validCurve demands, keep this divisor above zero.
    for (int i = 0; i < 4; ++i) slope[i] = (p[i + 1].second - p[i].second) / (p[i + 1].first - p[i].first);
    std::array<double, 5> m{};
    m[0] = slope[0];
    m[4] = slope[3];
    // Where the slope changes sign or is flat, the point gets a level tangent so that the curve
    // does not overshoot it; slopes 1 and 3 give 2.
    for (int i = 1; i < 4; ++i) m[i] = slope[i - 1] * slope[i] <= 0 ? 0.0 : (slope[i - 1] + slope[i]) / 2;
    for (int i = 0; i < 4; ++i) {
        // A flat segment needs level tangents at both ends to stay flat, and skipping the rest
        // avoids dividing by its zero slope.
        if (slope[i] == 0) {
            m[i] = m[i + 1] = 0;
            continue;
        }
        const double a = m[i] / slope[i], b = m[i + 1] / slope[i];
        const double s = a * a + b * b;
        // Tangents relative to the slope are pulled back onto a circle of radius 3: a = 4 and b =
        // 3 give s = 25 and t = 0.6, hence 2.4 and 1.8. The next segment can only shrink the
        // shared tangent further, so the limit reached here still holds.
        if (s > 9) {
            const double t = 3 / std::sqrt(s);
            m[i] = t * a * slope[i];
            m[i + 1] = t * b * slope[i];
        }
    }
    return m;
}

// The curve as four cubic polynomials in t = (x − start) / width.
struct Segments {
    float start[4], invWidth[4], c0[4], c1[4], c2[4], c3[4];
    float first, last;
};

Segments segmentsOf(const CurvePoints& p) {
    const auto m = tangents(p);
    Segments s{};
    for (int i = 0; i < 4; ++i) {
        const double h = p[i + 1].first - p[i].first;
        // Tangents are per unit of x; multiplying by h makes them per unit of t, which runs from 0
        // to 1 across the segment.
        const double y0 = p[i].second, y1 = p[i + 1].second, d0 = h * m[i], d1 = h * m[i + 1];
        s.start[i] = float(p[i].first);
        s.invWidth[i] = float(1.0 / h);
        s.c0[i] = float(y0);
        s.c1[i] = float(d0);
        // The coefficients reproduce the end points: at t = 0 only c0 = y0 remains, and at t = 1
        // the four add up to y1.
        s.c2[i] = float(-3 * y0 - 2 * d0 + 3 * y1 - d1);
        s.c3[i] = float(2 * y0 + d0 - 2 * y1 + d1);
    }
    s.first = float(p.front().first);
    s.last = float(p.back().first);
    return s;
}

VELMORA_SIMD_CLONES
void curveRow(const float* in, float* out, std::size_t n, const Segments& s) {
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        Vec x = VELMORA_VLOAD(in + i);
        x = x < s.first ? Vec{} + s.first : x;
        x = x > s.last ? Vec{} + s.last : x;
        // The tests overlap, as a value beyond start[3] passes all three, so the selection has to
        // ask for the highest segment first. A value exactly on an inner point belongs to the
        // segment on its left, where t = 1 gives that point's output.
        const auto in1 = x > s.start[1], in2 = x > s.start[2], in3 = x > s.start[3];
        // Each lane's value of a per-segment constant.
#define VELMORA_PICK(v) (in3 ? Vec{} + (v)[3] : in2 ? Vec{} + (v)[2] : in1 ? Vec{} + (v)[1] : Vec{} + (v)[0])
        const Vec t = (x - VELMORA_PICK(s.start)) * VELMORA_PICK(s.invWidth);
        VELMORA_VSTORE(out + i, VELMORA_PICK(s.c0) +
                                    t * (VELMORA_PICK(s.c1) + t * (VELMORA_PICK(s.c2) + t * VELMORA_PICK(s.c3))));
#undef VELMORA_PICK
    }
    // Uses the same clamping and segment choice as the vector loop, so a sample's result does not
    // depend on where it falls in the row.
    for (; i < n; ++i) {
        const float x = std::clamp(in[i], s.first, s.last);
        const int k = x > s.start[3] ? 3 : x > s.start[2] ? 2 : x > s.start[1] ? 1 : 0;
        const float t = (x - s.start[k]) * s.invWidth[k];
        out[i] = s.c0[k] + t * (s.c1[k] + t * (s.c2[k] + t * s.c3[k]));
    }
}

}  // namespace

CurvePoints identityCurve() { return {{{0, 0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1, 1}}}; }

bool validCurve(const CurvePoints& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!std::isfinite(points[i].first) || !std::isfinite(points[i].second)) return false;
        // Equal inputs are refused as well, since they would make a segment of width zero.
        if (i > 0 && !(points[i].first > points[i - 1].first)) return false;
    }
    return true;
}

double evaluateCurve(const CurvePoints& p, double x) {
    x = std::clamp(x, p.front().first, p.back().first);
    const auto m = tangents(p);
    int i = 0;
    while (i < 3 && x > p[i + 1].first) ++i;
    const double h = p[i + 1].first - p[i].first;
    const double t = (x - p[i].first) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p[i].second + (t3 - 2 * t2 + t) * h * m[i] + (-2 * t3 + 3 * t2) * p[i + 1].second +
           (t3 - t2) * h * m[i + 1];
}

vips::VImage toneCurve(const vips::VImage& image, const CurvePoints& points) {
    constexpr std::string_view name = "tone curve";
    requireWorkingForm(image, name);
    if (!validCurve(points)) fail(name, "the curve points are not usable");
    const Segments segments = segmentsOf(points);
    const int bands = image.bands();
    return guarded(name, [&] {
        return detail::applyPointKernel({image}, {image.width(), image.height(), bands},
                                        [segments, bands](const float* const* rows, float* out, int width) {
                                            const std::size_t n = std::size_t(width) * std::size_t(bands);
                                            // Alpha is sent through the curve too, which keeps the
                                            // vector loop free of band handling; the original
                                            // values are then put back.
                                            curveRow(rows[0], out, n, segments);
                                            if (bands == 4)  // alpha is not a tone
                                                for (std::size_t x = 3; x < n; x += 4) out[x] = rows[0][x];
                                        });
    });
}

}  // namespace velmora::Filters
