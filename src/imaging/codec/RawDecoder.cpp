#include "imaging/codec/RawDecoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <libraw/libraw.h>

namespace velmora::RawDecoder {

namespace {

constexpr std::array<const char*, 8> rawExtensions = {"dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2"};

// LibRaw's flip code to the orientation that turns the picture upright.
int orientationOf(int flip) {
    switch (flip) {
    case 3: return 3;  // 180°
    case 5: return 8;  // 90° anticlockwise
    case 6: return 6;  // 90° clockwise
    default: return 1;
    }
}

void setDevelopParameters(LibRaw& raw, bool halfSize) {
    auto& params = raw.imgdata.params;
    params.user_flip = 0;     // turned upright by the caller, like other formats
    params.output_color = 1;  // sRGB primaries
    params.output_bps = 16;
    params.gamm[0] = 1.0 / 2.4;  // sRGB tone curve
    params.gamm[1] = 12.92;
    params.use_camera_wb = 1;
    params.half_size = halfSize ? 1 : 0;
}

// LibRaw reports damaged raw data ("data corrupted") through this callback
// and still develops what it read; its default prints to the terminal.
void noteDataError(void* damaged, const char*, int) { *static_cast<bool*>(damaged) = true; }

std::unique_ptr<LibRaw> openRaw(const std::string& path, bool* damaged) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->set_dataerror_handler(noteDataError, damaged);
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return nullptr;
    return raw;
}

// A tiled DNG: data_offset is where its list of tile offsets begins (one
// 4-byte offset a tile, in the file's byte order). Its decoder stops at the
// first tile it cannot find and leaves the rest black without a word, so
// every tile must begin inside the file.
bool tilesAreInFile(LibRaw& raw, INT64 fileSize) {
    auto* internal = raw.get_internal_data_pointer();
    const auto& unpacker = internal->unpacker_data;
    auto* input = internal->internal_data.input;
    // One tile only: data_offset is the tile itself, already found inside.
    if (unpacker.tile_width == 0 || unpacker.tile_length == 0) return true;
    const INT64 across = (INT64(raw.imgdata.sizes.raw_width) + unpacker.tile_width - 1) / unpacker.tile_width;
    const INT64 down = (INT64(raw.imgdata.sizes.raw_height) + unpacker.tile_length - 1) / unpacker.tile_length;
    const INT64 tiles = across * down;
    if (tiles <= 0 || unpacker.data_offset + tiles * 4 > fileSize) return false;
    if (input->seek(unpacker.data_offset, SEEK_SET) != 0) return false;
    const bool bigEndian = unpacker.order == 0x4D4D;
    for (INT64 i = 0; i < tiles; ++i) {
        unsigned char b[4];
        if (input->read(b, 1, 4) != 4) return false;
        const INT64 offset = bigEndian ? (INT64(b[0]) << 24 | INT64(b[1]) << 16 | INT64(b[2]) << 8 | INT64(b[3]))
                                       : (INT64(b[3]) << 24 | INT64(b[2]) << 16 | INT64(b[1]) << 8 | INT64(b[0]));
        if (offset >= fileSize) return false;
    }
    return true;
}

// True when the unpacked raw data can be developed: LibRaw reported no
// damage, the raw image is there, and the file holds all of the raw data
// its headers declare. Decoders that read past the end of a short file
// often fill the rest from nothing without any report, which would give a
// blank or a garbage picture.
bool rawDataIsWhole(LibRaw& raw, bool damaged) {
    if (damaged || raw.error_count() > 0) return false;
    if (!raw.imgdata.rawdata.raw_alloc) return false;
    const auto* internal = raw.get_internal_data_pointer();
    if (!internal->internal_data.input) return false;
    const auto& unpacker = internal->unpacker_data;
    const INT64 fileSize = internal->internal_data.input->size();
    if (unpacker.data_offset >= fileSize) return false;
    // A DNG stored in strips declares the bytes of its (first) strip; in
    // tiles, data_size is not a byte count.
    const bool strips = unpacker.tile_width == unsigned(INT_MAX) && unpacker.tile_length == unsigned(INT_MAX);
    if (raw.imgdata.idata.dng_version != 0 && strips && unpacker.data_offset + INT64(unpacker.data_size) > fileSize)
        return false;
    if (raw.imgdata.idata.dng_version != 0 && !strips && !tilesAreInFile(raw, fileSize)) return false;
    return true;
}

}  // namespace

bool hasRawExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext.size() < 2) return false;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::find(rawExtensions.begin(), rawExtensions.end(), ext) != rawExtensions.end();
}

std::optional<RawInfo> inspect(const std::string& path) {
    try {
        bool damaged = false;
        auto raw = openRaw(path, &damaged);
        if (!raw) return std::nullopt;
        RawInfo info;
        info.orientation = orientationOf(raw->imgdata.sizes.flip);
        setDevelopParameters(*raw, false);
        if (raw->adjust_sizes_info_only() != LIBRAW_SUCCESS) return std::nullopt;
        info.width = raw->imgdata.sizes.iwidth;
        info.height = raw->imgdata.sizes.iheight;
        if (info.width <= 0 || info.height <= 0) return std::nullopt;
        return info;
    } catch (...) {
        // LibRaw reports through return codes, but allocation can still throw.
        return std::nullopt;
    }
}

std::optional<vips::VImage> develop(const std::string& path, bool halfSize) {
    libraw_processed_image_t* developed = nullptr;
    try {
        bool damaged = false;
        auto raw = openRaw(path, &damaged);
        if (!raw) return std::nullopt;
        setDevelopParameters(*raw, halfSize);
        if (raw->unpack() != LIBRAW_SUCCESS || !rawDataIsWhole(*raw, damaged)) return std::nullopt;
        if (raw->dcraw_process() != LIBRAW_SUCCESS || damaged) return std::nullopt;
        int error = 0;
        developed = raw->dcraw_make_mem_image(&error);
        if (!developed || error != LIBRAW_SUCCESS || developed->type != LIBRAW_IMAGE_BITMAP ||
            developed->colors != 3 || developed->bits != 16 || developed->width == 0 || developed->height == 0) {
            if (developed) LibRaw::dcraw_clear_mem(developed);
            return std::nullopt;
        }
        const std::size_t bytes = std::size_t(developed->width) * developed->height * 3 * 2;
        if (developed->data_size < bytes) {
            LibRaw::dcraw_clear_mem(developed);
            return std::nullopt;
        }
        VipsImage* image = vips_image_new_from_memory_copy(developed->data, bytes, developed->width,
                                                           developed->height, 3, VIPS_FORMAT_USHORT);
        LibRaw::dcraw_clear_mem(developed);
        developed = nullptr;
        if (!image) {
            vips_error_clear();
            return std::nullopt;
        }
        return vips::VImage(image).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    } catch (const vips::VError&) {
        vips_error_clear();
    } catch (...) {
    }
    if (developed) LibRaw::dcraw_clear_mem(developed);
    return std::nullopt;
}

}  // namespace velmora::RawDecoder
