/*
 * Looks at the first bytes of a picture and takes one of two routes to the same dictionary. For
 * HEIF containers, libheif hands out the raw Exif and XMP items and exiv2 parses them; for
 * everything else exiv2 opens the file itself. Both routes end in detail::toProperties, and exiv2
 * is initialised before either starts. Exceptions that escape a route end in the catch-all of
 * read, which turns them into an empty dictionary.
 */
#include "imaging/metadata/MetadataReader.h"

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "imaging/metadata/ExivConversion.h"

namespace velmora::Metadata {

namespace {

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// HEIF containers (HEIC, AVIF) by their first bytes.
bool isHeif(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::uint8_t head[32] = {};
    file.read(reinterpret_cast<char*>(head), sizeof head);
    auto got = file.gcount();
    // A file that did not open also ends here with a count of 0, so it goes on to the exiv2 route.
    // Twelve bytes cover the box size, "ftyp" and the major brand, four each.
    if (got < 12) return false;
    return heif_check_filetype(head, int(got)) == heif_filetype_yes_supported;
}

std::vector<std::uint8_t> metadataBlock(heif_image_handle* handle, heif_item_id id) {
    std::vector<std::uint8_t> data(heif_image_handle_get_metadata_size(handle, id));
    if (data.empty()) return data;
    // A failed read empties the vector, so callers see failure and an absent block alike as size
    // 0.
    if (heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok) data.clear();
    return data;
}

std::vector<heif_item_id> metadataIds(heif_image_handle* handle, const char* type) {
    int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
    std::vector<heif_item_id> ids(count > 0 ? count : 0);
    if (!ids.empty()) heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
    return ids;
}

// HEIF keeps Exif and XMP as items of the primary image: Exif as a 4-byte
// offset to the TIFF header and the block, XMP as an "application/rdf+xml"
// MIME item.
PropertyDictionary readHeif(const std::string& path) {
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    if (!context || heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    // Declared after the context, so it is destroyed first and the handle is released before the
    // context is freed.
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);

    Exiv2::ExifData exif;
    for (auto id : metadataIds(handle.get(), "Exif")) {
        auto data = metadataBlock(handle.get(), id);
        // Besides skipping blocks with nothing after the offset field, this keeps the size() - 4
        // below from wrapping around.
        if (data.size() <= 4) continue;
        std::uint32_t offset = (std::uint32_t(data[0]) << 24) | (std::uint32_t(data[1]) << 16) |
                               (std::uint32_t(data[2]) << 8) | std::uint32_t(data[3]);
        // The offset counts from the end of its own 4 bytes. In a 100-byte item with offset 6, the
        // TIFF data starts at byte 10 and is 90 bytes long; an offset of 96 or more would leave
        // nothing.
        if (offset >= data.size() - 4) continue;
        const std::uint8_t* tiff = data.data() + 4 + offset;
        std::size_t size = data.size() - 4 - offset;
        // Some writers point at "Exif\0\0" rather than the TIFF header.
        if (size > 6 && std::memcmp(tiff, "Exif\0\0", 6) == 0) {
            tiff += 6;
            size -= 6;
        }
        try {
            Exiv2::ExifParser::decode(exif, tiff, std::uint32_t(size));
            break;
        } catch (...) {
            // Drops whatever was decoded before the exception, so the next Exif item starts from
            // an empty set. The first item that decodes ends the loop.
            exif.clear();
        }
    }

    Exiv2::XmpData xmp;
    for (auto id : metadataIds(handle.get(), "mime")) {
        const char* contentType = heif_image_handle_get_metadata_content_type(handle.get(), id);
        if (!contentType || std::strcmp(contentType, "application/rdf+xml") != 0) continue;
        auto data = metadataBlock(handle.get(), id);
        std::string packet(data.begin(), data.end());
        try {
            if (Exiv2::XmpParser::decode(xmp, packet) == 0) break;
        } catch (...) {
        }
        // Reached both after a nonzero result and after an exception; success has already left the
        // loop with its data intact.
        xmp.clear();
    }

    return detail::toProperties(exif, Exiv2::IptcData(), xmp);
}

}  // namespace

PropertyDictionary read(const std::string& path) {
    try {
        detail::initializeExiv2();
        if (isHeif(path)) return readHeif(path);
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return {};
        image->readMetadata();
        return detail::toProperties(image->exifData(), image->iptcData(), image->xmpData());
    } catch (...) {
        // A damaged or unknown file has no metadata we can use.
        return {};
    }
}

}  // namespace velmora::Metadata
