/*
 * Writes pictures as HEIC, DNG and BMP files, the first through libheif and the others byte by
 * byte. Each writer flattens the picture with pixelsOf and counts on three interleaved bands. The
 * DNG writers gather their tags in a TiffWriter and call file() last, because offsets can be
 * worked out only when all the tags are known. losslessJpeg compresses the one-channel mosaic for
 * the tiled or single-strip DNG.
 */
#include "support/SpecialFiles.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace velmora::picturefixtures {

namespace {

void check(heif_error error) {
    if (error.code != heif_error_Ok) throw std::runtime_error(std::string("libheif: ") + error.message);
}

std::vector<std::uint8_t> pixelsOf(const vips::VImage& picture) {
    std::size_t size = 0;
    // The caller owns this buffer, which comes from GLib's allocator and so goes back through
    // g_free. The size is in bytes, so a 16-bit sample counts twice.
    void* data = picture.write_to_memory(&size);
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    g_free(data);
    return out;
}

}  // namespace

void writeHeic(const vips::VImage& picture, const std::string& path, int orientation) {
    const int w = picture.width(), h = picture.height();
    const auto pixels = pixelsOf(picture);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder));
    // Still lossy, so decoded pixels come out close to the picture but not equal to it.
    check(heif_encoder_set_lossy_quality(encoder, 95));
    heif_image* image = nullptr;
    check(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image));
    check(heif_image_add_plane(image, heif_channel_interleaved, w, h, 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copies row by row because libheif may pad its rows: at w = 5 a row holds 15 bytes of pixels,
    // while stride can be larger.
    for (int y = 0; y < h; ++y) std::memcpy(plane + std::size_t(y) * stride, pixels.data() + std::size_t(y) * w * 3, std::size_t(w) * 3);
    heif_encoding_options* options = heif_encoding_options_alloc();
    // Only recorded in the file, with Exif's numbering where 1 is upright; the pixels are stored
    // unturned.
    options->image_orientation = heif_orientation(orientation);
    check(heif_context_encode_image(context, image, encoder, options, nullptr));
    heif_encoding_options_free(options);
    check(heif_context_write_to_file(context, path.c_str()));
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

namespace {

// Collects TIFF tags with their values already encoded as little-endian bytes, then lays them out
// as a file with a single directory. Its u16 and u32 touch no member and also serve as plain byte
// helpers.
class TiffWriter {
public:
    // Low byte first, so 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
    void u16(std::vector<std::uint8_t>& b, std::uint32_t v) {
        b.push_back(std::uint8_t(v));
        b.push_back(std::uint8_t(v >> 8));
    }
    void u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    }
    // count is the number of values, not bytes: three shorts have count 3 and 6 bytes of data.
    void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<std::uint8_t> data) {
        entries_.push_back({tag, type, count, std::move(data)});
    }
    void shorts(std::uint16_t tag, std::vector<std::uint32_t> values) {
        std::vector<std::uint8_t> d;
        for (auto v : values) u16(d, v);
        entry(tag, 3, std::uint32_t(values.size()), d);
    }
    void longs(std::uint16_t tag, std::vector<std::uint32_t> values) {
        std::vector<std::uint8_t> d;
        for (auto v : values) u32(d, v);
        entry(tag, 4, std::uint32_t(values.size()), d);
    }
    void ascii(std::uint16_t tag, const std::string& text) {
        std::vector<std::uint8_t> d(text.begin(), text.end());
        // The closing zero belongs to the value and is counted, so "Velmora" has count 8.
        d.push_back(0);
        entry(tag, 2, std::uint32_t(d.size()), d);
    }
    void bytes(std::uint16_t tag, std::vector<std::uint8_t> values) {
        entry(tag, 1, std::uint32_t(values.size()), values);
    }
    void srationals(std::uint16_t tag, std::vector<std::int32_t> pairs) {
        std::vector<std::uint8_t> d;
        for (auto v : pairs) u32(d, std::uint32_t(v));
        // Each value is a numerator and a denominator, so 18 numbers make count 9. Negative
        // numerators are stored as two's complement.
        entry(tag, 10, std::uint32_t(pairs.size() / 2), d);
    }
    void rationals(std::uint16_t tag, std::vector<std::uint32_t> pairs) {
        std::vector<std::uint8_t> d;
        for (auto v : pairs) u32(d, v);
        entry(tag, 5, std::uint32_t(pairs.size() / 2), d);
    }

    // One IFD; tag 273 (strip offset) is filled in to point at `data`, tag
    // 324 (tile offsets) at the tiles starting at `tileStarts` within it.
    std::vector<std::uint8_t> file(const std::vector<std::uint8_t>& data,
                                   const std::vector<std::uint32_t>& tileStarts = {}) {
        // TIFF wants directory entries in ascending tag order, so callers may add them in any
        // order.
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        const std::uint32_t ifd = 8;
        // The directory is a 2-byte count, 12 bytes per entry and a 4-byte link to the next one.
        // With 19 entries the outside values start at 8 + 2 + 228 + 4 = 242.
        const std::uint32_t values = ifd + 2 + std::uint32_t(entries_.size()) * 12 + 4;
        std::uint32_t extraSize = 0;
        // Values of up to 4 bytes sit inside their entry; longer ones go behind the directory,
        // rounded up to even size, 5 bytes taking 6. This sum has to match the padding done below,
        // or dataOffset would be wrong.
        for (const auto& e : entries_)
            if (e.data.size() > 4) extraSize += std::uint32_t((e.data.size() + 1) / 2 * 2);
        const std::uint32_t dataOffset = values + extraSize;
        // The offsets replace placeholders of the same length. A different length would shift the
        // data after its position had been computed.
        for (auto& e : entries_) {
            if (e.tag == 273) {
                e.data.clear();
                u32(e.data, dataOffset);
            } else if (e.tag == 324) {
                e.data.clear();
                for (auto start : tileStarts) u32(e.data, dataOffset + start);
            }
        }
        std::vector<std::uint8_t> extra;
        std::vector<std::uint32_t> offsets;
        for (auto& e : entries_) {
            // Recorded for inline entries too, though unused there, so that offsets[i] always
            // belongs to entries_[i].
            offsets.push_back(values + std::uint32_t(extra.size()));
            if (e.data.size() > 4) {
                extra.insert(extra.end(), e.data.begin(), e.data.end());
                if (extra.size() % 2) extra.push_back(0);
            }
        }
        // "II" announces little-endian order and 42 marks a TIFF.
        std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
        u32(out, ifd);
        u16(out, std::uint32_t(entries_.size()));
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            Entry& e = entries_[i];
            u16(out, e.tag);
            u16(out, e.type);
            u32(out, e.count);
            if (e.data.size() > 4) {
                u32(out, offsets[i]);
            } else {
                // A short value fills its 4-byte field from the left: the short 3 becomes 03 00 00
                // 00.
                auto d = e.data;
                d.resize(4, 0);
                out.insert(out.end(), d.begin(), d.end());
            }
        }
        // No further directory follows.
        u32(out, 0);
        out.insert(out.end(), extra.begin(), extra.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

private:
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<std::uint8_t> data;
    };
    std::vector<Entry> entries_;
};

}  // namespace

void writeLinearDng(const vips::VImage& picture, const std::string& path, int orientation) {
    const int w = picture.width(), h = picture.height();
    // Linear light, 16 bits: a raw file stores sensor values, not sRGB ones.
    const auto linear = pixelsOf(picture.colourspace(VIPS_INTERPRETATION_scRGB)
                                     .linear(65535.0 / 2, 0.0)
                                     .cast(VIPS_FORMAT_USHORT));
    TiffWriter t;
    std::vector<std::uint8_t> data;
    // The bytes from pixelsOf are really 16-bit samples in the machine's order; u16 writes them
    // low byte first whatever that order is.
    const auto* samples = reinterpret_cast<const std::uint16_t*>(linear.data());
    // Halving 65535 above puts white, 1.0 in scRGB, at about the middle of the 16-bit range.
    for (std::size_t i = 0; i < linear.size() / 2; ++i) t.u16(data, samples[i]);
    t.longs(254, {0});
    t.longs(256, {std::uint32_t(w)});
    t.longs(257, {std::uint32_t(h)});
    t.shorts(258, {16, 16, 16});
    t.shorts(259, {1});
    t.shorts(262, {34892});  // LinearRaw
    t.ascii(271, "Velmora");
    t.ascii(272, "Test Camera");
    // A placeholder that file() overwrites with the real strip offset.
    t.longs(273, {0});
    t.shorts(274, {std::uint32_t(orientation)});
    t.shorts(277, {3});
    // One strip holds all rows, so a single offset and a single byte count are enough.
    t.longs(278, {std::uint32_t(h)});
    t.longs(279, {std::uint32_t(data.size())});
    t.shorts(284, {1});
    t.bytes(50706, {1, 4, 0, 0});  // DNGVersion
    t.ascii(50708, "Velmora Test Camera");
    // ColorMatrix1: XYZ to the camera's (here linear sRGB) values.
    t.srationals(50721, {32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415, 10000,
                         557, 10000, -2040, 10000, 10570, 10000});
    // Three ratios of 1/1: a neutral grey has equal camera values, so no channel needs scaling.
    t.rationals(50728, {1, 1, 1, 1, 1, 1});  // AsShotNeutral
    t.shorts(50778, {21});  // CalibrationIlluminant1: D65
    const auto bytes = t.file(data);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

namespace {

// Lossless JPEG (process 14, predictor 1) of one 12-bit component, with a
// Huffman table that gives every difference category a 5-bit code.
std::vector<std::uint8_t> losslessJpeg(const std::vector<std::uint16_t>& samples, int w, int h) {
    constexpr int precision = 12;
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    auto segment = [&](std::uint8_t marker, const std::vector<std::uint8_t>& body) {
        // The length counts its own two bytes but not the marker, so a 6-byte body is announced as
        // 8.
        const std::size_t length = body.size() + 2;
        out.insert(out.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
        out.insert(out.end(), body.begin(), body.end());
    };
    // After the table's class and number come the counts of codes for lengths 1 to 16. All 17
    // stand at length 5, and as codes are given out in rising order, category n gets the code n
    // itself. That is why the loop below can write the category as a plain 5-bit number.
    std::vector<std::uint8_t> table = {0x00, 0, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::uint8_t category = 0; category <= 16; ++category) table.push_back(category);
    segment(0xC4, table);
    // The frame header: height before width, high byte first, then one component with number 1, no
    // subsampling and table 0.
    segment(0xC3, {precision, std::uint8_t(h >> 8), std::uint8_t(h), std::uint8_t(w >> 8), std::uint8_t(w), 1, 1,
                   0x11, 0});
    // The scan uses component 1 with table 0; the 1 after them chooses predictor 1, the left
    // neighbour.
    segment(0xDA, {1, 1, 0x00, 1, 0, 0});

    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            // Bits go out highest first, and a byte is written as soon as eight have gathered.
            bits = (bits << 1) | ((value >> i) & 1);
            if (++count == 8) {
                out.push_back(std::uint8_t(bits));
                // A bare FF in the scan would read as the start of a marker, so a zero follows it.
                if (std::uint8_t(bits) == 0xFF) out.push_back(0);  // stuffed
                bits = 0;
                count = 0;
            }
        }
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The left neighbour predicts; the first column takes the sample above, and the very
            // first sample takes the middle of the range, 2048.
            const int predicted = x > 0   ? samples[std::size_t(y) * w + x - 1]
                                  : y > 0 ? samples[std::size_t(y - 1) * w]
                                          : 1 << (precision - 1);
            const int difference = samples[std::size_t(y) * w + x] - predicted;
            // The category is the number of bits in the size of the difference: 0 gives 0, 5 gives
            // 3, and 12-bit samples never need more than 12.
            int category = 0;
            while ((std::abs(difference) >> category) != 0) ++category;
            // After the category come that many bits of the difference, negative ones shifted by
            // 2^category - 1. So 5 is written as 101, and -5 as -5 + 8 - 1 = 2, or 010; a leading
            // 0 tells the decoder the difference is negative.
            put(std::uint32_t(category), 5);
            if (category > 0)
                put(std::uint32_t(difference >= 0 ? difference : difference + (1 << category) - 1), category);
        }
    }
    // Fills the last byte with ones; with 3 bits waiting, 5 are added.
    if (count > 0) put(0xFF, 8 - count);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace

// Tiles the picture if both tile sizes are positive, and otherwise writes one strip. Returns the
// size of the compressed data alone, without directory and tags.
std::size_t writeLosslessDng(const vips::VImage& picture, const std::string& path, int tileWidth, int tileLength) {
    const int w = picture.width(), h = picture.height();
    const auto linear = pixelsOf(picture.colourspace(VIPS_INTERPRETATION_scRGB).linear(4095.0, 0.0).cast(VIPS_FORMAT_USHORT));
    const auto* rgb = reinterpret_cast<const std::uint16_t*>(linear.data());
    std::vector<std::uint16_t> mosaic(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int channel = (y % 2 == 0 && x % 2 == 0) ? 0 : (y % 2 == 1 && x % 2 == 1) ? 2 : 1;  // RGGB
            // Keeps one of the three colours per pixel. The limit matters because the 16-bit
            // samples could exceed what the 12-bit JPEG can hold.
            mosaic[std::size_t(y) * w + x] = std::min<std::uint16_t>(rgb[(std::size_t(y) * w + x) * 3 + channel], 4095);
        }
    const bool tiled = tileWidth > 0 && tileLength > 0;
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> tileStarts;
    if (!tiled) {
        data = losslessJpeg(mosaic, w, h);
    } else {
        // Tiles left to right, then top to bottom; edge tiles are padded by
        // repeating the last sample.
        for (int ty = 0; ty < h; ty += tileLength)
            for (int tx = 0; tx < w; tx += tileWidth) {
                std::vector<std::uint16_t> tile(std::size_t(tileWidth) * tileLength);
                // Every tile has the full size, also at the edges. With w = 100 and tiles 64 wide,
                // the second tile starts at 64 and its columns for 100 to 127 repeat column 99.
                for (int y = 0; y < tileLength; ++y)
                    for (int x = 0; x < tileWidth; ++x)
                        tile[std::size_t(y) * tileWidth + x] =
                            mosaic[std::size_t(std::min(ty + y, h - 1)) * w + std::min(tx + x, w - 1)];
                // Noted before the tile is appended, so the first start is 0. These are positions
                // within data; file() adds where data itself begins.
                tileStarts.push_back(std::uint32_t(data.size()));
                // Each tile is a complete JPEG with its own tables, and prediction starts afresh
                // in it.
                const auto jpeg = losslessJpeg(tile, tileWidth, tileLength);
                data.insert(data.end(), jpeg.begin(), jpeg.end());
            }
    }
    TiffWriter t;
    t.longs(254, {0});
    t.longs(256, {std::uint32_t(w)});
    t.longs(257, {std::uint32_t(h)});
    t.shorts(258, {12});
    t.shorts(259, {7});      // JPEG (lossless)
    t.shorts(262, {32803});  // CFA
    t.ascii(271, "Velmora");
    t.ascii(272, "Test Camera");
    t.shorts(274, {1});
    t.shorts(277, {1});
    if (!tiled) {
        t.longs(273, {0});
        t.longs(278, {std::uint32_t(h)});
        t.longs(279, {std::uint32_t(data.size())});
    } else {
        t.longs(322, {std::uint32_t(tileWidth)});
        t.longs(323, {std::uint32_t(tileLength)});
        // One zero per tile, because the tag's count and size are fixed here and file() only swaps
        // in the real offsets.
        t.longs(324, std::vector<std::uint32_t>(tileStarts.size(), 0));
        std::vector<std::uint32_t> counts;
        // A tile's byte count is the distance to the next start, and the last one runs to the end:
        // starts 0 and 500 in 900 bytes give 500 and 400.
        for (std::size_t i = 0; i < tileStarts.size(); ++i)
            counts.push_back((i + 1 < tileStarts.size() ? tileStarts[i + 1] : std::uint32_t(data.size())) -
                             tileStarts[i]);
        t.longs(325, counts);
    }
    t.shorts(284, {1});
    t.shorts(33421, {2, 2});
    // Red, green, green, blue by rows; it has to agree with the channel choice made for the mosaic
    // above.
    t.bytes(33422, {0, 1, 1, 2});
    t.bytes(50706, {1, 4, 0, 0});
    t.ascii(50708, "Velmora Test Camera");
    // Matches the factor 4095 used above, so white in the picture is white in the raw data.
    t.longs(50717, {4095});  // WhiteLevel
    t.srationals(50721, {32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415, 10000,
                         557, 10000, -2040, 10000, 10570, 10000});
    t.rationals(50728, {1, 1, 1, 1, 1, 1});
    t.shorts(50778, {21});
    const auto bytes = t.file(data, tileStarts);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return data.size();
}

void writeBmp(const vips::VImage& picture, const std::string& path) {
    const int w = picture.width(), h = picture.height();
    const auto pixels = pixelsOf(picture);
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16, a
    // width of 4 needs 12 and takes 12.
    const std::uint32_t rowBytes = (std::uint32_t(w) * 3 + 3) & ~3u;
    const std::uint32_t dataSize = rowBytes * std::uint32_t(h);
    TiffWriter le;  // its little-endian helpers
    std::vector<std::uint8_t> out = {'B', 'M'};
    // 54 is the 14-byte file header plus the 40-byte info header, so the pixels start there.
    le.u32(out, 54 + dataSize);
    le.u32(out, 0);
    le.u32(out, 54);
    le.u32(out, 40);
    le.u32(out, std::uint32_t(w));
    // A positive height means the bottom row comes first, hence the loop that counts y down.
    le.u32(out, std::uint32_t(h));
    le.u16(out, 1);
    le.u16(out, 24);
    le.u32(out, 0);
    le.u32(out, dataSize);
    le.u32(out, 2835);
    le.u32(out, 2835);
    le.u32(out, 0);
    le.u32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const std::size_t start = out.size();
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = pixels.data() + (std::size_t(y) * w + x) * 3;
            // BMP stores blue, green, red.
            out.insert(out.end(), {p[2], p[1], p[0]});
        }
        // Adds the zero padding of the row, measured from where this row began.
        out.resize(start + rowBytes, 0);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

}  // namespace velmora::picturefixtures
