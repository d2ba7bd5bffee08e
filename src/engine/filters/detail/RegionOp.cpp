/*
 * Wraps a RegionKernel in a GObject-based libvips operation. applyKernel creates the object,
 * stores the kernel and inputs in it and builds it; regionBuild then checks the inputs, describes
 * the output and registers three callbacks. While rendering, libvips calls regionStart to make a
 * Sequence, regionGenerate for the output areas that thread computes, and regionStop to free it.
 * The kernel is shared between threads and read-only, while anything a thread changes lives in its
 * Sequence.
 */
#include "engine/filters/detail/RegionOp.h"

#include <exception>
#include <new>

#include "imaging/detail/ThreadHandOver.h"

namespace velmora::Filters::detail {
namespace {

// Working state of one thread. regions[i] and views[i] belong to input i; the regions are owned
// references, released in regionStop.
struct Sequence {
    std::vector<VipsRegion*> regions;
    std::vector<InputView> views;
    Scratch scratch;
};

}  // namespace
}  // namespace velmora::Filters::detail

// The GObject side: a VipsOperation subclass with an array of input images,
// one output image and the kernel (a C++ object the instance owns).
extern "C" {

// The parent must stay the first member, because GObject casts between the two by address. GObject
// runs no C++ constructors or destructors on this struct, so the shared_ptr is held through a
// pointer that applyKernel allocates and regionFinalize deletes.
typedef struct _VelmoraRegionOp {
    VipsOperation parent_instance;
    VipsArrayImage* in;
    VipsImage* out;
    std::shared_ptr<const velmora::Filters::detail::RegionKernel>* kernel;
} VelmoraRegionOp;

typedef struct _VelmoraRegionOpClass {
    VipsOperationClass parent_class;
} VelmoraRegionOpClass;

}

// Defines velmora_region_op_get_type and the parent class pointer used below, and expects the
// class_init and init functions under exactly these names.
G_DEFINE_TYPE(VelmoraRegionOp, velmora_region_op, VIPS_TYPE_OPERATION)

namespace {

using velmora::Filters::detail::InputView;
using velmora::Filters::detail::OutputView;
// libvips calls the functions below on its worker threads and hands the
// kernel, the sequences and the computed regions from one thread to the next
// (imaging/detail/ThreadHandOver.h says why sanitizer builds declare it).
namespace HandOver = velmora::detail::ThreadHandOver;
using velmora::Filters::detail::RegionKernel;
using velmora::Filters::detail::Sequence;

void* regionStart(VipsImage*, void* a, void*) {
    HandOver::receive();
    auto* op = static_cast<VelmoraRegionOp*>(a);
    int n = 0;
    VipsImage** in = vips_array_image_get(op->in, &n);
    auto* seq = new (std::nothrow) Sequence;
    // A null sequence tells libvips that the start failed.
    if (!seq) return nullptr;
    for (int i = 0; i < n; ++i) {
        VipsRegion* region = vips_region_new(in[i]);
        if (!region) {
            // regionStop will not run for a sequence that was never returned, so the regions made
            // so far are released here.
            for (VipsRegion* r : seq->regions) g_object_unref(r);
            delete seq;
            return nullptr;
        }
        seq->regions.push_back(region);
    }
    seq->views.resize(std::size_t(n));
    HandOver::publish();
    return seq;
}

int regionStop(void* vseq, void*, void*) {
    HandOver::receive();
    auto* seq = static_cast<Sequence*>(vseq);
    for (VipsRegion* r : seq->regions) g_object_unref(r);
    delete seq;
    return 0;
}

int regionGenerate(VipsRegion* out, void* vseq, void* a, void*, gboolean*) {
    HandOver::receive();
    auto* seq = static_cast<Sequence*>(vseq);
    auto* op = static_cast<VelmoraRegionOp*>(a);
    const RegionKernel& kernel = **op->kernel;
    const VipsRect outArea = out->valid;

    for (std::size_t i = 0; i < seq->regions.size(); ++i) {
        VipsRegion* region = seq->regions[i];
        VipsImage* image = region->im;
        VipsRect need = kernel.inputArea(i, outArea);
        VipsRect whole{0, 0, image->Xsize, image->Ysize};
        // A kernel may ask beyond the picture. For a margin of 3 around a 128 × 128 tile at (0,
        // 0), the request (−3, −3, 134, 134) becomes (0, 0, 131, 131) if the picture is large
        // enough.
        vips_rect_intersectrect(&need, &whole, &need);
        // libvips refuses to prepare an empty area, so one pixel is requested to give the kernel a
        // valid view.
        if (vips_rect_isempty(&need)) need = VipsRect{0, 0, 1, 1};
        if (vips_region_prepare(region, &need)) return -1;
        InputView& view = seq->views[i];
        // Taken from the region rather than from need, so that pixel() offsets match the memory
        // the region really holds.
        view.area = region->valid;
        view.bands = image->Bands;
        // libvips gives the line length in bytes, the views count floats: 1200 bytes become 300.
        view.rowStride = std::ptrdiff_t(VIPS_REGION_LSKIP(region) / sizeof(float));
        view.origin = reinterpret_cast<const float*>(VIPS_REGION_ADDR(region, view.area.left, view.area.top));
    }

    OutputView view;
    view.area = outArea;
    view.bands = out->im->Bands;
    view.rowStride = std::ptrdiff_t(VIPS_REGION_LSKIP(out) / sizeof(float));
    view.origin = reinterpret_cast<float*>(VIPS_REGION_ADDR(out, outArea.left, outArea.top));
    // A C++ exception must not unwind through libvips' C code, so it is turned into a libvips
    // error and a failure code.
    try {
        kernel.generate(seq->views, view, seq->scratch);
    } catch (const std::exception& e) {
        vips_error("velmora_region_op", "%s", e.what());
        return -1;
    }
    HandOver::publish();
    return 0;
}

int regionBuild(VipsObject* object) {
    auto* op = reinterpret_cast<VelmoraRegionOp*>(object);
    // The parent's build runs first; it checks that the required arguments are set.
    if (VIPS_OBJECT_CLASS(velmora_region_op_parent_class)->build(object)) return -1;
    if (!op->kernel || !*op->kernel) {
        vips_error("velmora_region_op", "%s", "no kernel");
        return -1;
    }
    int n = 0;
    VipsImage** in = vips_array_image_get(op->in, &n);
    if (n < 1) {
        vips_error("velmora_region_op", "%s", "no input image");
        return -1;
    }
    std::vector<VipsImage*> inputs;
    for (int i = 0; i < n; ++i) {
        // The format check is what makes the casts to float pointers in regionGenerate valid.
        if (vips_image_pio_input(in[i]) || vips_check_uncoded("velmora_region_op", in[i]) ||
            vips_check_format("velmora_region_op", in[i], VIPS_FORMAT_FLOAT))
            return -1;
        inputs.push_back(in[i]);
    }
    // vips_image_pipeline_array expects a list that ends with a null pointer.
    inputs.push_back(nullptr);

    const auto shape = (*op->kernel)->shape();
    if (shape.width < 1 || shape.height < 1 || shape.bands < 1) {
        vips_error("velmora_region_op", "%s", "empty output");
        return -1;
    }

    g_object_set(object, "out", vips_image_new(), nullptr);
    // Copies the header of the first input to the output, so the kernel's own size, bands and
    // format have to be set after it.
    if (vips_image_pipeline_array(op->out, VIPS_DEMAND_STYLE_SMALLTILE, inputs.data())) return -1;
    op->out->Xsize = shape.width;
    op->out->Ysize = shape.height;
    op->out->Bands = shape.bands;
    op->out->BandFmt = VIPS_FORMAT_FLOAT;
    op->out->Coding = VIPS_CODING_NONE;
    // With an unchanged band count the first input's interpretation stays. One band becomes B_W,
    // and a change such as 3 to 2 becomes MULTIBAND.
    if (shape.bands == 1) op->out->Type = VIPS_INTERPRETATION_B_W;
    else if (shape.bands != in[0]->Bands) op->out->Type = VIPS_INTERPRETATION_MULTIBAND;

    // Only registers the callbacks. op reaches them as their argument a, so it must live as long
    // as the output can be rendered.
    if (vips_image_generate(op->out, regionStart, regionGenerate, regionStop, op, nullptr)) return -1;
    HandOver::publish();
    return 0;
}

void regionFinalize(GObject* gobject) {
    HandOver::receive();
    auto* op = reinterpret_cast<VelmoraRegionOp*>(gobject);
    // Drops this operation's share of the kernel. The pointer is null if the object never received
    // one, and deleting null does nothing.
    delete op->kernel;
    op->kernel = nullptr;
    G_OBJECT_CLASS(velmora_region_op_parent_class)->finalize(gobject);
}

}  // namespace

static void velmora_region_op_class_init(VelmoraRegionOpClass* klass) {
    GObjectClass* gobjectClass = G_OBJECT_CLASS(klass);
    VipsObjectClass* objectClass = VIPS_OBJECT_CLASS(klass);
    VipsOperationClass* operationClass = VIPS_OPERATION_CLASS(klass);

    // The generic libvips accessors read and write the struct fields through the offsets declared
    // below, which is how g_object_set finds "in" and "out".
    gobjectClass->set_property = vips_object_set_property;
    gobjectClass->get_property = vips_object_get_property;
    gobjectClass->finalize = regionFinalize;

    objectClass->nickname = "velmora_region_op";
    objectClass->description = "Velmora picture filter";
    objectClass->build = regionBuild;

    // The kernel is not an argument libvips can compare: never reuse a result.
    operationClass->flags = VIPS_OPERATION_NOCACHE;

    VIPS_ARG_BOXED(klass, "in", 1, "Input", "Input images", VIPS_ARGUMENT_REQUIRED_INPUT,
                   G_STRUCT_OFFSET(VelmoraRegionOp, in), VIPS_TYPE_ARRAY_IMAGE);
    VIPS_ARG_IMAGE(klass, "out", 2, "Output", "Output image", VIPS_ARGUMENT_REQUIRED_OUTPUT,
                   G_STRUCT_OFFSET(VelmoraRegionOp, out));
}

// regionBuild and regionFinalize both rely on null meaning that no kernel was set.
static void velmora_region_op_init(VelmoraRegionOp* op) { op->kernel = nullptr; }

namespace velmora::Filters::detail {
namespace {

// The class is made once, under a C++ guard every thread passes: GLib's own
// type lock is a futex the thread sanitizer cannot see, so class_init's
// writes (the parent class among them) would otherwise look unordered with
// their first readers on other threads. The class is kept for the process.
GType regionOpType() {
    static const GType type = [] {
        const GType made = velmora_region_op_get_type();
        g_type_class_ref(made);
        return made;
    }();
    return type;
}

}  // namespace

vips::VImage applyKernel(const std::vector<vips::VImage>& inputs, std::shared_ptr<const RegionKernel> kernel) {
    const GType type = regionOpType();
    auto* op = static_cast<VelmoraRegionOp*>(g_object_new(type, nullptr));
    // Has to be set before the build, because regionBuild asks the kernel for its shape.
    op->kernel = new std::shared_ptr<const RegionKernel>(std::move(kernel));

    std::vector<VipsImage*> images;
    images.reserve(inputs.size());
    for (const auto& image : inputs) images.push_back(image.get_image());
    VipsArrayImage* array = vips_array_image_new(images.data(), int(images.size()));
    g_object_set(op, "in", array, nullptr);
    // The operation keeps its own reference to the array, and the array holds references to the
    // images, so ours can go.
    vips_area_unref(VIPS_AREA(array));

    if (vips_object_build(VIPS_OBJECT(op))) {
        vips_object_unref_outputs(VIPS_OBJECT(op));
        g_object_unref(op);
        // VError copies libvips' error buffer when constructed, so it must be made before the
        // buffer is cleared.
        vips::VError error;
        vips_error_clear();
        throw error;
    }
    VipsImage* out = nullptr;
    // Takes a reference to the output before the next line drops those left by the build. The
    // output keeps the operation, and with it the kernel, alive after our own reference is
    // released.
    g_object_get(op, "out", &out, nullptr);
    vips_object_unref_outputs(VIPS_OBJECT(op));
    g_object_unref(op);
    return vips::VImage(out);  // takes the reference g_object_get gave
}

}  // namespace velmora::Filters::detail
