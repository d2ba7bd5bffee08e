/*
 * Turns a path into an upright picture or a small thumbnail, and refuses pictures outside the size
 * limits. Loading reads the file's properties first, works out the displayed size from them and
 * checks the limits, so that a refused file is not decoded. Only then does it decode, move the
 * origin to (0, 0) and crop to the settled size. The extension test looks at the name alone and
 * does not open the file.
 */
#include "engine/ImageLoader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "core/EnhanceError.h"
#include "core/PropertyKeys.h"
#include "imaging/codec/ImageSource.h"

namespace velmora::ImageLoader {

namespace {

std::string lowered(std::string text) {
    // tolower is undefined for negative values, so each byte is taken as unsigned; a UTF-8 byte in
    // a name may be negative as a plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string lastPathComponent(const std::string& path) {
    std::filesystem::path p(path);
    // A path with a trailing slash has an empty file name, so "/a/b.jpg/" becomes "/a/b.jpg" first
    // and gives "b.jpg".
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

}  // namespace

const std::set<std::string, std::less<>>& imageExtensions() {
    static const std::set<std::string, std::less<>> extensions = {
        "jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "bmp", "gif", "webp",
        "avif", "dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2",
    };
    return extensions;
}

bool hasImageExtension(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    // extension() keeps the dot: "a." gives just "." and "a" gives nothing, and neither counts.
    // "a.JPG" is looked up as "jpg".
    if (ext.size() < 2) return false;
    return imageExtensions().count(lowered(ext.substr(1))) > 0;
}

std::optional<PixelSize> orientedSize(const PropertyDictionary& properties) {
    const auto width = Properties::number(properties, PropertyKey::PixelWidth);
    const auto height = Properties::number(properties, PropertyKey::PixelHeight);
    if (!width || !height) return std::nullopt;
    // Not a number, infinite, fractional below one or beyond any real picture
    // counts as no size.
    if (!(*width >= 1 && *height >= 1) || *width > 1e12 || *height > 1e12) return std::nullopt;
    const auto w = std::int64_t(*width), h = std::int64_t(*height);
    const auto orientation = Properties::number(properties, PropertyKey::Orientation);
    // A stored 4000 × 3000 picture with orientation 6 is displayed as 3000 × 4000. A missing
    // orientation leaves the sides as stored.
    if (orientation && *orientation >= 5 && *orientation <= 8) return PixelSize{h, w};
    return PixelSize{w, h};
}

SourceImage load(const std::string& path) {
    const std::string name = lastPathComponent(path);
    const auto source = ImageSource::open(path);
    if (!source || source->count() < 1) throw EnhanceError::unreadable(name);
    auto properties = source->properties(0);
    if (!properties) throw EnhanceError::unreadable(name);

    PixelSize size;
    if (auto oriented = orientedSize(*properties)) size = *oriented;
    else throw EnhanceError::unreadable(name);
    if (size.width < smallestSide || size.height < smallestSide) throw EnhanceError::tooSmall();
    if (size.width * size.height > largestPicture) throw EnhanceError::tooLarge(name, largestPictureMegapixels);

    auto decoded = source->decode(true);
    if (!decoded || decoded->isEmpty() || decoded->isBroken()) throw EnhanceError::unreadable(name);
    Image image = *decoded;
    if (image.originX() != 0 || image.originY() != 0) image = image.translated(-image.originX(), -image.originY());

    const std::int64_t w = image.width(), h = image.height();
    // The decoded extent wins over the size from the properties when it keeps both limits itself;
    // otherwise the size from the properties stays. The crop below uses whichever was chosen.
    if (w >= smallestSide && h >= smallestSide && w * h <= largestPicture) size = PixelSize{w, h};

    const bool hasAlpha = Properties::number(*properties, PropertyKey::HasAlpha).value_or(0.0) != 0.0;
    image = image.crop(Rect{0, 0, double(size.width), double(size.height)});
    if (image.isBroken()) throw EnhanceError::unreadable(name);

    return SourceImage{path, std::move(image), size, std::move(*properties), source->colorSpace(), hasAlpha};
}

std::optional<Bitmap> thumbnail(const std::string& path, int maxSide) {
    const auto source = ImageSource::open(path);
    if (!source) return std::nullopt;
    // The same limit as load, from the header: some decoders (GIF's) hold
    // the whole picture while shrinking it, so a file that declares a huge
    // picture would take that much memory just for its thumbnail.
    const PixelSize size = source->pixelSize();
    if (size.width < 1 || size.height < 1 || size.width * size.height > largestPicture) return std::nullopt;
    return source->thumbnail(maxSide);
}

}  // namespace velmora::ImageLoader
