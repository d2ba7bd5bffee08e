// Writes the seed corpora of the fuzz targets that do not take pictures:
//   <out>/ncnn/      small ncnn models in the ncnn target's framing
//                    (2-byte little-endian .param length, .param text, .bin)
//   <out>/settings/  stored settings texts
//   <out>/capture/   date, offset and GPS lines (see capture_fuzz.cpp)
// Usage: velmora_fuzz_seeds <out>. Plain C++, no libraries: the files are
// spelled out here so that each seed is a known, valid (or nearly valid)
// input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void writeText(const fs::path& path, const std::string& text) { writeFile(path, Bytes(text.begin(), text.end())); }

void putU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putFloat(Bytes& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putU32(out, bits);
}

// Weights as fp32 behind a zero tag, or as fp16 behind ncnn's fp16 tag,
// padded to 4 bytes.
void putWeights(Bytes& out, std::size_t count, bool half) {
    static const std::uint16_t halves[] = {0x3800, 0xB400, 0x2E66, 0x0000, 0xBC00, 0x3C00};  // 0.5 -0.25 0.1 0 -1 1
    if (half) {
        putU32(out, 0x01306B47);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint16_t h = halves[i % 6];
            out.push_back(static_cast<std::uint8_t>(h));
            out.push_back(static_cast<std::uint8_t>(h >> 8));
        }
        if (count % 2 != 0) out.insert(out.end(), 2, 0);
    } else {
        putU32(out, 0);
        for (std::size_t i = 0; i < count; ++i) putFloat(out, 0.25f - 0.1f * static_cast<float>(i % 5));
    }
}

void putFloats(Bytes& out, std::size_t count, float base) {
    for (std::size_t i = 0; i < count; ++i) putFloat(out, base + 0.01f * static_cast<float>(i));
}

Bytes framed(const std::string& param, const Bytes& bin) {
    Bytes out;
    out.push_back(static_cast<std::uint8_t>(param.size()));
    out.push_back(static_cast<std::uint8_t>(param.size() >> 8));
    out.insert(out.end(), param.begin(), param.end());
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

void ncnnSeeds(const fs::path& dir) {
    // The shape of the real network, with few channels: two convolutions
    // with a PReLU between them, a pixel shuffle, and the nearest-enlarged
    // input added back.
    {
        const std::string param =
            "7767517\n"
            "8 9\n"
            "Input            input    0 1 in 0=0 1=0 2=3\n"
            "Split            split    1 2 in a b\n"
            "Convolution      conv1    1 1 a c1 0=4 1=3 11=3 2=1 3=1 4=1 5=1 6=108\n"
            "PReLU            prelu1   1 1 c1 p1 0=4\n"
            "Convolution      conv2    1 1 p1 c2 0=12 1=3 4=1 5=1 6=432\n"
            "PixelShuffle     shuffle  1 1 c2 ps 0=2\n"
            "Interp           up       1 1 b up 0=1 1=2.000000e+00 2=2.000000e+00\n"
            "BinaryOp         add      2 1 ps up out 0=0\n";
        Bytes bin;
        putWeights(bin, 108, true);
        putFloats(bin, 4, 0.0f);
        putFloats(bin, 4, 0.2f);
        putWeights(bin, 432, true);
        putFloats(bin, 12, -0.05f);
        writeFile(dir / "sr-fp16", framed(param, bin));
    }
    // fp32 weights, no bias, one shared PReLU slope, CRLF line ends.
    {
        const std::string param =
            "7767517\r\n"
            "4 4\r\n"
            "Input input 0 1 data\r\n"
            "Convolution conv 1 1 data c 0=1 1=3 4=1 6=9\r\n"
            "PReLU prelu 1 1 c p 0=1\r\n"
            "PixelShuffle shuffle 1 1 p out 0=1 1=0\r\n";
        Bytes bin;
        putWeights(bin, 9, false);
        putFloats(bin, 1, 0.25f);
        writeFile(dir / "conv-fp32", framed(param, bin));
    }
    // No weights at all, and an array parameter the reader refuses.
    writeFile(dir / "interp", framed("7767517\n2 2\nInput in 0 1 x\nInterp up 1 1 x y 0=1 1=4 2=4\n", {}));
    writeFile(dir / "array", framed("7767517\n2 2\nInput in 0 1 x 2=3\nInterp up 1 1 x y -23303=2,1,2\n", {}));
    // An odd fp16 count (padding), then an unknown weight tag.
    {
        const std::string param = "7767517\n2 2\nInput in 0 1 x\nConvolution c 1 1 x y 0=1 1=3 4=1 5=1 6=9\n";
        Bytes bin;
        putWeights(bin, 9, true);
        putFloats(bin, 1, 0.5f);
        writeFile(dir / "conv-fp16-odd", framed(param, bin));
        Bytes bad;
        putU32(bad, 0x12345678);
        bad.resize(bad.size() + 40, 0);
        writeFile(dir / "conv-bad-tag", framed(param, bad));
    }
}

void settingsSeeds(const fs::path& dir) {
    const char* seeds[] = {
        R"({"factor":2,"denoise":0.35,"sharpen":0.25,"autoEnhance":true,"autoStrength":0.6,"format":"jpeg","quality":0.9})",
        R"({"factor":4,"denoise":0,"sharpen":1,"autoEnhance":false,"autoStrength":1,"format":"heic","quality":0.5})",
        R"({"factor":1,"denoise":-3,"sharpen":7e300,"autoEnhance":true,"autoStrength":1e-320,"format":"png","quality":2})",
        R"({"quality":0.8,"format":"png","autoStrength":0.2,"autoEnhance":false,"sharpen":0.1,"denoise":0.9,"factor":4.0})",
        R"({"factor":3,"denoise":0.35,"sharpen":0.25,"autoEnhance":true,"autoStrength":0.6,"format":"jpeg","quality":0.9})",
        R"({"factor":2,"denoise":"0.35","sharpen":0.25,"autoEnhance":1,"autoStrength":0.6,"format":"JPEG","quality":null})",
        R"({"factor":1e400,"denoise":1e400,"sharpen":-1e400,"autoEnhance":true,"autoStrength":0.6,"format":"png","quality":0.9})",
        R"({"factor":2,"denoise":0.35,"sharpen":0.25,"autoEnhance":true,"autoStrength":0.6,"format":"jpeg","quality":0.9,"extra":[1,{"a":[]}]})",
        R"([{"factor":2}])",
        "",
    };
    int n = 0;
    for (const char* seed : seeds) writeText(dir / ("settings-" + std::to_string(n++)), seed);
}

void captureSeeds(const fs::path& dir) {
    // DateTimeOriginal, OffsetTimeOriginal, Latitude, LatitudeRef, Longitude,
    // LongitudeRef, Altitude, AltitudeRef, DateTimeDigitized,
    // OffsetTimeDigitized, TIFF DateTime, OffsetTime.
    const char* seeds[] = {
        "2023:07:14 18:30:05\n+02:00\n48.8584\nN\n2.2945\nE\n35.5\n0",
        "2024:02:29 23:59:59\n-05:30\n33.8688\nS\n151.2093\nE\n12\n1",
        "  2000:01:01 00:00:00\t\n+14:00\n90\nn\n180\nw\n-0\n1.5",
        "1969:12:31 23:59:59\n\n91\nN\n-181\nW\nnan\n1e30",
        "2023:13:01 10:00:00\n+15:00\nnan\nS\ninf\nE\n0x1p3\n-1\n2021:05:06 07:08:09\n+01:00\n2019:01:01 01:01:01\n-00:30",
        "2023-07-14T18:30:05\n+2:00\nforty\nN\n10\nE",
        "9999:12:31 23:59:59\n-14:59\n-90\nS\n-180\nW\n8848\n0",
        "0001:01:01 00:00:00\n+00:00",
        "\n\n\n\n\n\n\n\n\n\n2010:10:10 10:10:10\n+10:10",
    };
    int n = 0;
    for (const char* seed : seeds) writeText(dir / ("capture-" + std::to_string(n++)), seed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    for (const char* target : {"ncnn", "settings", "capture"}) fs::create_directories(out / target);
    ncnnSeeds(out / "ncnn");
    settingsSeeds(out / "settings");
    captureSeeds(out / "capture");
    return 0;
}
