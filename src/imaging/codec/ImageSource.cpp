#include "imaging/codec/ImageSource.h"

#include <algorithm>
#include <cmath>

#include "core/PropertyKeys.h"
#include "imaging/Imaging.h"
#include "imaging/WorkingForm.h"
#include "imaging/codec/IccProfile.h"
#include "imaging/codec/RawDecoder.h"
#include "imaging/codec/SourceColor.h"
#include "imaging/detail/LoaderPolicy.h"
#include "imaging/detail/PngChunks.h"
#include "imaging/detail/VipsGuard.h"
#include "imaging/detail/WholeFile.h"
#include "imaging/metadata/MetadataReader.h"

namespace velmora {

using vips::VImage;

struct ImageSource::State {
    std::string path;
    bool raw = false;
    // libvips files
    detail::LoaderPolicy::Loader loader;
    VImage header;  // opened lazily: header read, pixels not yet decoded
    int page = 0;
    // camera raw files
    RawDecoder::RawInfo rawInfo;
};

namespace {

// Opens image `page` of the file with the chosen loader: the header is read,
// the pixels are decoded when first asked for. The loader fails on
// truncated data instead of filling the rest with grey. `jpegShrink` (1, 2,
// 4 or 8) has a JPEG decoded at that fraction of its size.
VImage loadWith(const detail::LoaderPolicy::Loader& loader, const std::string& path, int page, int jpegShrink = 1) {
    VImage out;
    auto* options = VImage::option()
                        ->set("access", VIPS_ACCESS_RANDOM)
                        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)
                        ->set("out", &out);
    if (page > 0) options->set("page", page);
    if (jpegShrink > 1) options->set("shrink", jpegShrink);
    if (loader.fromBuffer) {
        auto bytes = detail::WholeFile::read(path);
        if (!bytes || bytes->empty()) throw vips::VError("the file could not be read");
        // The blob takes the bytes over rather than copying them: it frees
        // the string it keeps in its client field when the last user goes.
        auto* owned = new std::string(std::move(*bytes));
        VipsBlob* blob = vips_blob_new(
            [](void*, void* area) {
                delete static_cast<std::string*>(static_cast<VipsArea*>(area)->client);
                return 0;
            },
            owned->data(), owned->size());
        VIPS_AREA(blob)->client = owned;
        options->set("buffer", blob);
        vips_area_unref(VIPS_AREA(blob));
    } else {
        options->set("source", vips::VSource::new_from_file(path.c_str()));
    }
    VImage::call(loader.nickname.c_str(), options);
    return out;
}

int orientationOf(const VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
    const int orientation = image.get_int(VIPS_META_ORIENTATION);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Turns a picture upright by an Exif orientation (libvips' own rule).
VImage turnUpright(const VImage& image, int orientation) {
    if (orientation == 1) return image;
    VImage tagged = image.copy();
    tagged.set(VIPS_META_ORIENTATION, orientation);
    return tagged.autorot();
}

int depthOf(VipsBandFormat format) {
    switch (format) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR: return 8;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT: return 16;
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
    case VIPS_FORMAT_FLOAT: return 32;
    default: return 64;
    }
}

const char* colorModelOf(const VImage& image) {
    switch (image.interpretation()) {
    case VIPS_INTERPRETATION_CMYK: return "CMYK";
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16: return "Gray";
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABQ:
    case VIPS_INTERPRETATION_LABS: return "Lab";
    default: return image.bands() <= 2 ? "Gray" : "RGB";
    }
}

std::optional<std::string> profileNameOf(const VImage& image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return std::nullopt;
    size_t length = 0;
    const void* data = image.get_blob(VIPS_META_ICC_NAME, &length);
    if (!data || length == 0) return std::nullopt;
    const auto info = IccProfile::inspect(std::string_view(static_cast<const char*>(data), length));
    if (!info || info->description.empty()) return std::nullopt;
    return info->description;
}

// libvips leaves 1 pixel per millimetre when a file states no resolution
// (and 0 for some loaders).
bool resolutionIsKnown(const VImage& image) {
    return image.xres() > 0 && image.yres() > 0 && !(image.xres() == 1.0 && image.yres() == 1.0);
}

double roundedDpi(double pixelsPerMillimetre) { return std::round(pixelsPerMillimetre * 25.4 * 1000.0) / 1000.0; }

PropertyDictionary headerProperties(const ImageSource::State& s);

// Working-form pixels to a bitmap of the whole picture, sRGB.
std::optional<Bitmap> toThumbnailBitmap(const VImage& small) {
    const Image image(WorkingForm::fromDecoded(small));
    const AlphaKind alpha = image.hasAlpha() ? AlphaKind::premultipliedLast : AlphaKind::noneSkipLast;
    return Imaging::render(image, image.extent(), ColorSpace::sRGB(), alpha);
}

}  // namespace

std::optional<ImageSource> ImageSource::open(const std::string& path) {
    Imaging::initialize();
    // FIFOs, sockets, devices and folders never reach a decoder (opening a
    // FIFO would wait for a writer), nor files larger than any real picture.
    if (!detail::WholeFile::isInputFile(path)) return std::nullopt;
    auto state = std::make_shared<State>();
    state->path = path;

    const auto loader = detail::LoaderPolicy::loaderFor(path);
    // Camera raw files are often TIFF-like (DNG is TIFF): libvips would show
    // their small embedded preview, so LibRaw takes files named as raw first.
    // Others go to LibRaw only when no libvips loader takes them.
    if (!loader || RawDecoder::hasRawExtension(path)) {
        if (auto info = RawDecoder::inspect(path)) {
            state->raw = true;
            state->rawInfo = *info;
            return ImageSource(std::move(state));
        }
        if (!loader) return std::nullopt;
    }

    if (loader->png && !detail::PngChunks::fitFile(path)) return std::nullopt;
    state->loader = *loader;
    const bool opened = detail::guarded([&] {
        state->header = loadWith(state->loader, path, 0);
        // A HEIF file names its primary picture; that is image 0 here.
        if (state->loader.turnsUprightItself && state->header.get_typeof("heif-primary") != 0) {
            const int primary = state->header.get_int("heif-primary");
            if (primary > 0) {
                state->page = primary;
                state->header = loadWith(state->loader, path, primary);
            }
        }
        return !state->header.is_null() && state->header.width() > 0 && state->header.height() > 0;
    }).value_or(false);
    if (!opened) return std::nullopt;
    return ImageSource(std::move(state));
}

const std::string& ImageSource::path() const { return state_->path; }

std::size_t ImageSource::count() const {
    if (state_->raw) return 1;
    const auto pages = detail::guarded([&] {
        return state_->header.get_typeof(VIPS_META_N_PAGES) != 0 ? state_->header.get_int(VIPS_META_N_PAGES) : 1;
    });
    return std::size_t(std::max(1, pages.value_or(1)));
}

PixelSize ImageSource::pixelSize() const {
    const State& s = *state_;
    if (s.raw) return {std::int64_t(s.rawInfo.width), std::int64_t(s.rawInfo.height)};
    return {s.header.width(), s.header.height()};
}

namespace {

PropertyDictionary headerProperties(const ImageSource::State& s) {
    PropertyDictionary p;
    if (s.raw) {
        p[PropertyKey::PixelWidth] = double(s.rawInfo.width);
        p[PropertyKey::PixelHeight] = double(s.rawInfo.height);
        p[PropertyKey::Orientation] = s.rawInfo.orientation;
        p[PropertyKey::HasAlpha] = 0;
        p[PropertyKey::Depth] = 16;
        p[PropertyKey::ColorModel] = "RGB";
        return p;
    }
    const VImage& h = s.header;
    p[PropertyKey::PixelWidth] = h.width();
    p[PropertyKey::PixelHeight] = h.height();
    p[PropertyKey::Orientation] = s.loader.turnsUprightItself ? 1 : orientationOf(h);
    p[PropertyKey::HasAlpha] = h.has_alpha() ? 1 : 0;
    p[PropertyKey::Depth] = depthOf(h.format());
    p[PropertyKey::ColorModel] = colorModelOf(h);
    if (resolutionIsKnown(h)) {
        p[PropertyKey::DPIWidth] = roundedDpi(h.xres());
        p[PropertyKey::DPIHeight] = roundedDpi(h.yres());
    }
    if (auto name = profileNameOf(h)) p[PropertyKey::ProfileName] = *name;
    return p;
}

}  // namespace

std::optional<PropertyDictionary> ImageSource::properties(std::size_t index) const {
    if (index != 0) return std::nullopt;
    auto properties = detail::guarded([&] { return headerProperties(*state_); });
    if (!properties) return std::nullopt;
    // The nested metadata blocks; the top-level entries above stay as they are.
    for (auto& [key, value] : Metadata::read(state_->path)) properties->insert({key, std::move(value)});
    return properties;
}

std::optional<Image> ImageSource::decode(bool applyOrientation) const {
    const State& s = *state_;
    return detail::guarded([&]() -> std::optional<Image> {
        VImage decoded;
        if (s.raw) {
            auto developed = RawDecoder::develop(s.path, false);
            if (!developed) return std::nullopt;
            decoded = applyOrientation ? turnUpright(*developed, s.rawInfo.orientation) : *developed;
        } else {
            decoded = s.header;
            // Reads every pixel once, so that a truncated or damaged file
            // fails here (the loader was opened to fail on truncation)
            // instead of later as a partly grey picture.
            (void)decoded.avg();
            if (applyOrientation && !s.loader.turnsUprightItself) decoded = turnUpright(decoded, orientationOf(decoded));
        }
        return Image(SourceColor::prepare(decoded));
    });
}

ColorSpace ImageSource::colorSpace() const {
    if (state_->raw) return ColorSpace::sRGB();
    return detail::guarded([&] { return SourceColor::colorSpaceOf(state_->header); }).value_or(ColorSpace::sRGB());
}

std::optional<Bitmap> ImageSource::thumbnail(int maxSide) const {
    if (maxSide < 1) return std::nullopt;
    const State& s = *state_;
    return detail::guarded([&]() -> std::optional<Bitmap> {
        VImage small;
        if (s.raw) {
            auto developed = RawDecoder::develop(s.path, true);
            if (!developed) return std::nullopt;
            small = turnUpright(*developed, s.rawInfo.orientation)
                        .thumbnail_image(maxSide, VImage::option()->set("height", maxSide)->set("size", VIPS_SIZE_DOWN));
        } else {
            auto* options = VImage::option()
                                ->set("height", maxSide)
                                ->set("size", VIPS_SIZE_DOWN)
                                ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
            if (s.loader.jpeg) {
                // Shrink-on-load through the loader already chosen (by name,
                // libvips would look for the loader again): a block shrink
                // that leaves at least a factor of two to resampling, as
                // libvips' own thumbnailing does.
                const double shrink = std::max(s.header.width(), s.header.height()) / double(maxSide);
                const int factor = shrink >= 16 ? 8 : shrink >= 8 ? 4 : shrink >= 4 ? 2 : 1;
                const VImage decoded = factor > 1 ? loadWith(s.loader, s.path, 0, factor) : s.header;
                small = decoded.thumbnail_image(maxSide, options);
            } else if (s.loader.imageMagick || s.path.empty() || s.path.back() == ']') {
                // No shrink-on-load here: the opened picture is shrunk. BMP
                // is uncompressed anyway, and libvips would take a final
                // "[…]" of a file name for load options.
                small = s.header.thumbnail_image(maxSide, options);
            } else {
                // By name, so that the loader can shrink while decoding
                // (libvips 8.14 ignores fail_on when thumbnailing a source).
                std::string name = s.path;
                if (s.page > 0) name += "[page=" + std::to_string(s.page) + "]";
                small = VImage::thumbnail(name.c_str(), maxSide, options);
            }
        }
        if (small.interpretation() == VIPS_INTERPRETATION_CMYK)
            small = small.icc_transform("srgb", VImage::option()->set("input_profile", "cmyk"));
        // A picture in its own RGB space (a wide-gamut display profile, say)
        // is shown in sRGB. Building a colour transform costs more than the
        // whole thumbnail, so profiles that are sRGB by name are taken as is.
        if (!SourceColor::isNearlySRGB(small)) small = small.icc_transform("srgb", VImage::option()->set("embedded", true));
        return toThumbnailBitmap(small);
    });
}

}  // namespace velmora
