// The inside of SrNetwork, shared by the files it is written in: SrNetwork.cpp
// (the graph, its plans and passes) and SrCalibration.cpp (the measuring of
// its activations for the 8-bit path). For this folder only.
//
// Conventions: those of SrNetwork.h. oneDNN's and the allocator's failures
// become EnhanceError in guarded() and nowhere else. The plans themselves
// (detail::Plan, detail::PlanChoice) are known only to SrNetwork.cpp.
#pragma once

#include "core/EnhanceError.h"
#include "core/PixelSize.h"
#include "superres/ncnn/NcnnModel.h"
#include "superres/network/SrNetwork.h"
#include "superres/network/SrQuantisation.h"
#include "superres/network/SrTopology.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora {

namespace detail {

struct Plan;
struct PlanChoice;

// Called after each convolution of a pass with its output, before its PReLU.
using ConvolutionObserver = std::function<void(int convolution, const dnnl::memory& output)>;

// The one place where oneDNN's and the allocator's failures become ours.
template <typename Body>
void guarded(Body&& body) {
    try {
        body();
    } catch (const dnnl::error& e) {
        throw EnhanceError::engine(std::string("the AI model failed: ") + e.what());
    } catch (const std::bad_alloc&) {
        throw EnhanceError::engine("out of memory for its buffers");
    }
}

}  // namespace detail

struct SrNetwork::Impl {
    using Plan = detail::Plan;
    using PlanChoice = detail::PlanChoice;
    using ConvolutionObserver = detail::ConvolutionObserver;

    std::shared_ptr<const ncnn::NcnnModel> model;
    SrTopology topology;
    SrNetworkOptions options;
    SrPrecision precision = SrPrecision::fp32;
    std::string reason;
    SrPrecisionChoice withoutInt8;  // what runs when the 8-bit plan is refused
    // Per convolution, counted from the first: its precision, and the step
    // of the topology it is.
    std::vector<SrPrecision> convPrecision;
    std::vector<std::size_t> convSteps;
    std::vector<std::vector<float>> slopes;  // per topology step; one per channel
    // The 8-bit convolutions' weights and the scales of the reorders into
    // 8 bits (empty without an 8-bit convolution).
    SrQuantisation quantisation;
    dnnl::engine engine;
    dnnl::stream stream;
    // Most recently used first. A plan an enlarged frame still reads from
    // (a use count above one) is not run again: a new one replaces it.
    std::list<std::shared_ptr<Plan>> plans;

    std::shared_ptr<Plan> planFor(dnnl::memory::dim width, dnnl::memory::dim height);
    std::unique_ptr<Plan> build(dnnl::memory::dim width, dnnl::memory::dim height);
    PlanChoice choose(dnnl::memory::dim width, dnnl::memory::dim height);
    std::unique_ptr<Plan> bind(PlanChoice choice);
    void checkSize(PixelSize size, int border) const;
    // One pass; the plan returned holds its result.
    std::shared_ptr<Plan> pass(const float* rgb, PixelSize size, int border, const std::stop_token& stop,
                               const ConvolutionObserver& observer = {});
    void run(const float* rgb, PixelSize size, int border, float* out, const std::stop_token& stop,
             const ConvolutionObserver& observer = {});
    std::shared_ptr<const SrEnlargedFrame> kept(const float* rgb, PixelSize size, int border,
                                                const std::stop_token& stop);
    // Whether a PReLU follows convolution k.
    bool preluAfter(std::size_t k) const {
        const std::size_t i = convSteps[k] + 1;
        return i < topology.steps.size() && topology.steps[i].kind == SrTopology::Step::Kind::prelu;
    }
    bool anyInt8() const {
        return std::find(convPrecision.begin(), convPrecision.end(), SrPrecision::int8) != convPrecision.end();
    }
};

}  // namespace velmora
