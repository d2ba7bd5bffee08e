#include "imaging/metadata/MetadataWriter.h"

#include <cmath>
#include <cstdlib>

#include "imaging/detail/WholeFile.h"
#include "imaging/metadata/ExivConversion.h"
#include "imaging/metadata/PngExif.h"

namespace velmora::Metadata {

namespace {

// TIFF-structured bytes of an Exif block; empty when there is none.
std::string encodeExif(const Exiv2::ExifData& exif) {
    if (exif.empty()) return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return std::string(blob.begin(), blob.end());
}

// The file `bytes` with its Exif, IPTC and XMP replaced by `data`, edited in
// exiv2's memory; nothing when exiv2 cannot open or edit it. `png` tells
// whether it was a PNG (whose Exif goes into its own chunk afterwards).
std::optional<std::string> edited(const void* bytes, std::size_t size, const detail::ExivData& data, bool& png) {
    auto image = Exiv2::ImageFactory::open(static_cast<const Exiv2::byte*>(bytes), long(size));
    if (!image.get()) return std::nullopt;
    // Reading first keeps what is not ours to replace (the colour profile,
    // the file's own structure).
    image->readMetadata();
    png = image->imageType() == Exiv2::ImageType::png;
    image->setByteOrder(Exiv2::littleEndian);
    image->setExifData(png ? Exiv2::ExifData() : data.exif);
    image->setIptcData(data.iptc);
    image->setXmpData(data.xmp);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    const long length = io.size();
    const Exiv2::byte* result = length > 0 ? io.mmap() : nullptr;
    if (!result) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(result), std::size_t(length));
}

}  // namespace

std::optional<std::string> rewrite(std::string_view file, const PropertyDictionary& properties) {
    try {
        detail::initializeExiv2();
        const auto data = detail::fromProperties(properties, detail::IptcStorage::iim);
        bool png = false;
        auto result = edited(file.data(), file.size(), data, png);
        if (!result || !png) return result;
        return detail::withPngExif(*result, encodeExif(data.exif));
    } catch (...) {
        return std::nullopt;
    }
}

bool write(const std::string& path, const PropertyDictionary& properties) {
    // The file is edited in memory and written back here: exiv2's own file
    // output does not notice a write that fails when the file is closed,
    // which would leave a cut-short file behind as a success.
    const auto original = velmora::detail::WholeFile::read(path);
    if (!original) return false;
    const auto result = rewrite(*original, properties);
    return result && velmora::detail::WholeFile::replaceContents(path, result->data(), result->size());
}

std::optional<std::string> rewriteJpegHead(std::string_view head, std::size_t scanHeaderLength,
                                           const PropertyDictionary& properties) {
    if (scanHeaderLength == 0 || scanHeaderLength > head.size()) return std::nullopt;
    try {
        detail::initializeExiv2();
        const auto data = detail::fromProperties(properties, detail::IptcStorage::iim);
        bool png = false;
        auto result = edited(head.data(), head.size(), data, png);
        // exiv2 rewrites the segments before the scan and copies the rest
        // as it is, so the edited head still ends with the same scan header.
        const std::string_view scanHeader = head.substr(head.size() - scanHeaderLength);
        if (!result || png || result->size() < scanHeaderLength ||
            std::string_view(*result).substr(result->size() - scanHeaderLength) != scanHeader)
            return std::nullopt;
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

std::string exifBlock(const PropertyDictionary& properties) {
    try {
        detail::initializeExiv2();
        return encodeExif(detail::fromProperties(properties, detail::IptcStorage::xmp).exif);
    } catch (...) {
        return {};
    }
}

std::string xmpPacket(const PropertyDictionary& properties) {
    try {
        detail::initializeExiv2();
        auto data = detail::fromProperties(properties, detail::IptcStorage::xmp);
        if (data.xmp.empty()) return {};
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, data.xmp, Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitPacketWrapper) != 0) return {};
        return packet;
    } catch (...) {
        return {};
    }
}

std::optional<std::pair<double, double>> dotsPerInch(const PropertyDictionary& properties) {
    auto numberOf = [](const PropertyDictionary& dict, const char* key) -> std::optional<double> {
        if (auto n = Properties::number(dict, key); n && *n > 0 && std::isfinite(*n)) return n;
        if (auto t = Properties::text(dict, key)) {
            char* end = nullptr;
            double v = std::strtod(t->c_str(), &end);
            if (end != t->c_str() && *end == '\0' && v > 0 && std::isfinite(v)) return v;
        }
        return std::nullopt;
    };
    auto x = numberOf(properties, "DPIWidth");
    auto y = numberOf(properties, "DPIHeight");
    if (x || y) return std::pair{x.value_or(*y), y.value_or(*x)};

    auto tiff = Properties::dictionary(properties, "{TIFF}");
    x = numberOf(tiff, "XResolution");
    y = numberOf(tiff, "YResolution");
    if (!x && !y) return std::nullopt;
    double unit = Properties::number(tiff, "ResolutionUnit").value_or(2);
    double toInch = unit == 3 ? 2.54 : 1.0;
    if (unit != 2 && unit != 3) return std::nullopt;  // no absolute unit
    return std::pair{x.value_or(*y) * toInch, y.value_or(*x) * toInch};
}

}  // namespace velmora::Metadata
