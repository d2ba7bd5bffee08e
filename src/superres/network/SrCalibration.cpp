/*
 * Looks up the activation table that belongs to a set of weights, and measures such tables by
 * running the network in fp32. Both measuring functions hand the network an observer that sees
 * each convolution's output before its PReLU and applies the slope itself. Both also run twice,
 * because the second pass needs the per-channel extremes found by the first: calibrate() then
 * fills histograms scaled to them, and upscaleRoundingActivations() then rounds the outputs in
 * place. Flags captured by the observers switch between the passes, so the order of the runs
 * matters.
 */
#include "superres/network/SrCalibration.h"

#include "superres/network/SrNetwork.h"
#include "superres/network/SrNetworkImpl.h"
#include "superres/network/SrTopology.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmora {

const SrCalibration* SrCalibration::find(std::string_view weightsSha256) {
    // Without a hash the weights cannot be identified, so no table may match, not even one whose
    // own hash is empty.
    if (weightsSha256.empty()) return nullptr;
    // Iterates by reference because the address of the element is returned; a copy would be gone
    // after the loop.
    for (const SrCalibration& table : committed()) {
        if (table.weightsSha256 == weightsSha256) return &table;
    }
    return nullptr;
}

// The measuring of the network's activations, for the tool that writes and
// checks the committed tables (velmora_sr_tool): each pass runs in fp32 with
// an observer that reads, or for upscaleRoundingActivations() rounds, every
// convolution's output.

namespace {

using dnnl::memory;
using Tag = memory::format_tag;
using Type = memory::data_type;
using detail::guarded;

// The clipping range of one channel that keeps the error its 8-bit steps
// and its clipping add smallest, from histograms of the values' magnitudes
// on either side of zero (bins of width `bin`).
float bestRange(const std::vector<double>& positive, const std::vector<double>& negative, double bin) {
    const std::size_t bins = positive.size();
    // Per side, the count, sum and sum of squares of the values above each bin.
    std::vector<double> count(bins + 1, 0.0), sum(bins + 1, 0.0), squares(bins + 1, 0.0);
    double total = 0;
    // Runs from the top bin down so that each entry adds one bin to the tail above it. Every value
    // is taken to lie at the middle of its bin.
    for (std::size_t j = bins; j-- > 0;) {
        const double x = (static_cast<double>(j) + 0.5) * bin;
        const double c = positive[j] + negative[j];
        count[j] = count[j + 1] + c;
        sum[j] = sum[j + 1] + c * x;
        squares[j] = squares[j + 1] + c * x * x;
        total += c;
    }
    double best = 0, bestCost = -1;
    for (std::size_t j = 1; j <= bins; ++j) {
        const double r = static_cast<double>(j) * bin;
        const double step = r / 127.0;
        // The squared clipping error of all values above r, expanded from the sum of (x - r)^2
        // into the three tail sums, so each candidate costs constant time. With one value at x = 5
        // and r = 4 it is 25 - 40 + 16 = 1.
        const double clipped = squares[j] - 2 * r * sum[j] + r * r * count[j];
        // Values inside the range are charged step^2 / 12 each, the mean squared error of rounding
        // to a uniform step. A wider range clips less but makes this term grow. On equal cost the
        // smaller range stays.
        const double cost = clipped + (total - count[j]) * step * step / 12.0;
        if (bestCost < 0 || cost < bestCost) bestCost = cost, best = r;
    }
    return static_cast<float>(best);
}

}  // namespace

// Fills one row of ranges, means and clip shifts per convolution, in the order of the steps. With
// `clip` the range comes from bestRange(), otherwise it is the largest magnitude seen. The
// description in `pictures` is left empty.
SrCalibration SrNetwork::calibrate(std::shared_ptr<const ncnn::NcnnModel> model, const std::vector<RgbImage>& pictures,
                                   std::stop_token stop, bool clip) {
    SrNetworkOptions options;
    options.precision = SrPrecision::fp32;
    SrNetwork net(model, options);
    constexpr std::size_t bins = 2048;
    std::vector<std::vector<float>> largest;  // [convolution][channel]: max |value|
    std::vector<std::vector<std::vector<double>>> positive, negative;  // [convolution][channel][bin]
    std::vector<std::vector<double>> activated;  // [convolution][channel]: sum of the values after PReLU
    double samples = 0;                          // values per channel summed in `activated`
    bool histograms = false;
    // The slope of the PReLU after convolution `index`, channel `c` (1 without one).
    std::vector<std::size_t> convolutionSteps;
    // The observer is given the index of a convolution, while slopes are stored by step, so this
    // list translates between the two.
    for (std::size_t i = 0; i < net.impl_->topology.steps.size(); ++i)
        if (net.impl_->topology.steps[i].kind == SrTopology::Step::Kind::convolution) convolutionSteps.push_back(i);
    auto slopeAfter = [&](std::size_t index, std::size_t c) -> double {
        const std::size_t i = convolutionSteps[index];
        const auto& steps = net.impl_->topology.steps;
        // Only a PReLU directly after the convolution counts; otherwise a slope of 1 leaves the
        // values as they are.
        if (i + 1 >= steps.size() || steps[i + 1].kind != SrTopology::Step::Kind::prelu) return 1.0;
        return net.impl_->slopes[i + 1][c];
    };
    std::vector<float> nhwc;
    auto observe = [&](int convolution, const memory& output) {
        const memory::dims dims = output.get_desc().dims();
        const auto channels = static_cast<std::size_t>(dims[1]);
        // Reordered to plain nhwc, where channels vary fastest, so i % channels below is the
        // channel of value i.
        const memory::desc plain(dims, Type::f32, Tag::nhwc);
        nhwc.resize(plain.get_size() / sizeof(float));
        memory to(plain, net.impl_->engine, nhwc.data());
        memory from = output;
        dnnl::reorder(from, to).execute(net.impl_->stream, from, to);
        // Execution may be asynchronous, so nhwc must not be read before the stream has finished.
        net.impl_->stream.wait();
        const auto index = static_cast<std::size_t>(convolution);
        // The values as the next convolution reads them: after the PReLU.
        for (std::size_t i = 0; i < nhwc.size(); ++i)
            if (nhwc[i] < 0) nhwc[i] = static_cast<float>(nhwc[i] * slopeAfter(index, i % channels));
        if (!histograms) {
            if (largest.size() <= index) largest.resize(index + 1);
            // Resizing keeps existing entries, so the maxima carry on from picture to picture.
            largest[index].resize(channels, 0.0f);
            for (std::size_t i = 0; i < nhwc.size(); ++i)
                largest[index][i % channels] = std::max(largest[index][i % channels], std::fabs(nhwc[i]));
            return;
        }
        // Counted at the first convolution only, yet the divisor for the sums of all of them,
        // which relies on every output having as many positions as the first.
        if (index == 0) samples += static_cast<double>(nhwc.size() / channels);
        for (std::size_t i = 0; i < nhwc.size(); ++i) {
            const std::size_t c = i % channels;
            const float v = nhwc[i];
            activated[index][c] += v;
            const float top = largest[index][c];
            if (top <= 0) continue;
            // With top = 4 a value of 1 lands in bin 0.25 * 2048 = 512. A value equal to top would
            // give 2048, one past the end, and is put in the last bin.
            const auto j = std::min(bins - 1, static_cast<std::size_t>(std::fabs(v) / top * bins));
            (v >= 0 ? positive : negative)[index][c][j] += 1;
        }
    };
    auto runAll = [&] {
        for (const RgbImage& picture : pictures) {
            // run() gets bare pointers and a size, so the sample count has to be checked here.
            if (picture.samples.size() != static_cast<std::size_t>(picture.width * picture.height * 3))
                throw std::invalid_argument("SrNetwork: the frame's samples do not match its size");
            // The upscaled picture is discarded; the pass is run for what the observer records.
            std::vector<float> out(
                static_cast<std::size_t>(picture.width * picture.height * 3 * net.factor() * net.factor()));
            net.impl_->checkSize({picture.width, picture.height}, std::max(0, options.mirrorBorder));
            guarded([&] {
                net.impl_->run(picture.samples.data(), {picture.width, picture.height},
                               std::max(0, options.mirrorBorder), out.data(), stop, observe);
            });
        }
    };
    runAll();
    // The histograms can be sized only now, when the first pass has shown how many convolutions
    // and channels there are. The observer indexes them without growing them, so this must come
    // before the second pass.
    for (const auto& channels : largest) {
        positive.emplace_back(channels.size(), std::vector<double>(bins, 0.0));
        negative.emplace_back(channels.size(), std::vector<double>(bins, 0.0));
        activated.emplace_back(channels.size(), 0.0);
    }
    histograms = true;
    runAll();

    SrCalibration calibration;
    calibration.weightsSha256 = model->weightsSha256;
    calibration.inputMeans.assign(3, 0.0f);
    double pixels = 0;
    for (const RgbImage& picture : pictures) {
        for (std::size_t i = 0; i < picture.samples.size(); ++i) calibration.inputMeans[i % 3] += picture.samples[i];
        pixels += static_cast<double>(picture.width * picture.height);
    }
    // The lower bound of 1 avoids dividing by zero when there are no pictures.
    for (float& m : calibration.inputMeans) m = static_cast<float>(m / std::max(1.0, pixels));
    std::size_t convolution = 0;
    for (std::size_t i = 0; i < net.impl_->topology.steps.size() && convolution < largest.size(); ++i) {
        if (net.impl_->topology.steps[i].kind != SrTopology::Step::Kind::convolution) continue;
        std::vector<float> ranges, means, clipShifts;
        for (std::size_t c = 0; c < largest[convolution].size(); ++c) {
            // A channel that was zero throughout has a bin width of 0; it gets range 0 and skips
            // the shift loop below.
            const double bin = largest[convolution][c] / bins;
            const float range = bin <= 0 ? 0.0f
                                : clip   ? bestRange(positive[convolution][c], negative[convolution][c], bin)
                                         : largest[convolution][c];
            ranges.push_back(range);
            means.push_back(static_cast<float>(activated[convolution][c] / std::max(1.0, samples)));
            // What clipping to the range shifts the channel by, on average.
            double shift = 0;
            for (std::size_t j = 0; j < bins && bin > 0; ++j) {
                const double x = (static_cast<double>(j) + 0.5) * bin;
                // Without `clip` the range is the upper edge of the last bin, above every bin
                // middle, so the shift stays 0.
                if (x <= range) continue;
                // Clipping pulls both sides towards zero: at range 4, a value of 5 contributes -1
                // and a value of -5 contributes +1.
                shift += positive[convolution][c][j] * (range - x) + negative[convolution][c][j] * (x - range);
            }
            clipShifts.push_back(static_cast<float>(shift / std::max(1.0, samples)));
        }
        calibration.ranges.push_back(std::move(ranges));
        calibration.means.push_back(std::move(means));
        calibration.clipShifts.push_back(std::move(clipShifts));
        ++convolution;
    }
    return calibration;
}

// Shows what rounding chosen convolutions' outputs to `levels` steps does to the picture, with
// everything else in fp32. Ranges are measured on this same picture, per channel.
RgbImage SrNetwork::upscaleRoundingActivations(std::shared_ptr<const ncnn::NcnnModel> model, const RgbImage& picture,
                                               const std::vector<bool>& rounded, int levels, bool asymmetric) {
    SrNetworkOptions options;
    options.precision = SrPrecision::fp32;
    SrNetwork net(std::move(model), options);
    Impl& impl = *net.impl_;
    if (rounded.size() != impl.convSteps.size())
        throw std::invalid_argument("SrNetwork: one rounding flag per convolution is needed");
    if (levels < 2) throw std::invalid_argument("SrNetwork: at least two levels are needed");
    std::vector<std::vector<float>> low(rounded.size()), high(rounded.size());  // [convolution][channel]
    bool measuring = true;
    std::vector<float> nhwc;
    auto observe = [&](int convolution, const memory& output) {
        const auto k = static_cast<std::size_t>(convolution);
        if (!rounded[k]) return;
        const memory::dims dims = output.get_desc().dims();
        const auto channels = static_cast<std::size_t>(dims[1]);
        const memory::desc plain(dims, Type::f32, Tag::nhwc);
        nhwc.resize(plain.get_size() / sizeof(float));
        memory flat(plain, impl.engine, nhwc.data());
        // Another handle to the same buffer, so the reorder back at the end changes what the
        // network goes on to use.
        memory from = output;
        dnnl::reorder(from, flat).execute(impl.stream, from, flat);
        impl.stream.wait();
        const std::size_t next = impl.convSteps[k] + 1;
        const bool prelu = impl.preluAfter(k);
        auto slope = [&](std::size_t c) { return prelu ? impl.slopes[next][c] : 1.0f; };
        if (measuring) {
            // Starting from zero keeps low <= 0 <= high, so zero is inside every range.
            low[k].assign(channels, 0.0f);
            high[k].assign(channels, 0.0f);
            for (std::size_t i = 0; i < nhwc.size(); ++i) {
                const std::size_t c = i % channels;
                const float v = nhwc[i] < 0 ? nhwc[i] * slope(c) : nhwc[i];
                low[k][c] = std::min(low[k][c], v);
                high[k][c] = std::max(high[k][c], v);
            }
            return;
        }
        for (std::size_t i = 0; i < nhwc.size(); ++i) {
            const std::size_t c = i % channels;
            const float s = slope(c);
            // Rounded after the PReLU; where it cannot be undone (a slope
            // that is not positive), before it.
            const bool after = s > 0;
            const float v = after && nhwc[i] < 0 ? nhwc[i] * s : nhwc[i];
            float lo = low[k][c], hi = high[k][c];
            if (!after) lo = std::min(lo, nhwc[i]), hi = std::max(hi, nhwc[i]);
            double step = 0, first = 0;
            if (asymmetric) {
                // For 256 levels from -1 to 4 the step is 5 / 255 and `first` is -51, giving
                // multiples -51 to 204. Rounding `first` to a whole number keeps zero exactly
                // representable.
                step = (double(hi) - lo) / (levels - 1);
                first = step > 0 ? std::round(lo / step) : 0;
            } else {
                const double top = std::max(-double(lo), double(hi));
                // The larger side sets the step for both: with 256 levels and a largest magnitude
                // of 4 it is 4 / 127.
                step = top / ((levels - 1) / 2);
                first = -((levels - 1) / 2);
            }
            // A channel measured as all zero has no step to divide by and is left as it is.
            if (step <= 0) continue;
            // The clamp matters in the second pass, where rounding in earlier convolutions can
            // push values beyond the measured range.
            const double q = std::clamp(std::round(v / step), first, first + levels - 1) * step;
            // The network's own PReLU still follows, so a negative result is divided by the slope
            // first. With slope 0.25, -4 becomes -1, is rounded there, and is stored as -4 again
            // if -1 was a level.
            nhwc[i] = static_cast<float>(after && q < 0 ? q / s : q);
        }
        dnnl::reorder(flat, from).execute(impl.stream, flat, from);
        impl.stream.wait();
    };
    if (picture.samples.size() != static_cast<std::size_t>(picture.width * picture.height * 3))
        throw std::invalid_argument("SrNetwork: the frame's samples do not match its size");
    RgbImage out(picture.width * net.factor(), picture.height * net.factor());
    const int border = std::max(0, options.mirrorBorder);
    impl.checkSize({picture.width, picture.height}, border);
    guarded([&] {
        // The first run leaves the outputs untouched and only measures; its picture is overwritten
        // by the second run, which rounds.
        impl.run(picture.samples.data(), {picture.width, picture.height}, border, out.samples.data(), {}, observe);
        measuring = false;
        impl.run(picture.samples.data(), {picture.width, picture.height}, border, out.samples.data(), {}, observe);
    });
    return out;
}

}  // namespace velmora
