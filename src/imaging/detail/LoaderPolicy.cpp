#include "imaging/detail/LoaderPolicy.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include <vips/vips8>

namespace velmora::detail::LoaderPolicy {

namespace {

// Abstract base classes: allowing one allows its file, buffer and source forms.
constexpr std::array<const char*, 6> allowedFamilies = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadHeif",
    "VipsForeignLoadTiff", "VipsForeignLoadWebp", "VipsForeignLoadNsgif",
};
// ImageMagick reads hundreds of formats, some through external programs;
// only its buffer loader is allowed, and only BMP files are handed to it.
constexpr const char* magickBufferLoader = "VipsForeignLoadMagickBuffer";

bool startsWithBmpSignature(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char head[2] = {};
    const bool ok = std::fread(head, 1, 2, file) == 2 && head[0] == 'B' && head[1] == 'M';
    std::fclose(file);
    return ok;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isAllowedFamily(std::string_view type) {
    for (const char* family : allowedFamilies)
        if (startsWith(type, family)) return true;
    return false;
}

// The allowed loaders that read from a source, in libvips' order of
// priority. Only these sniff a file: libvips' own search would also run
// every blocked loader's check (slide scanners' among them, which parse the
// whole TIFF directory) on each file.
struct SourceLoader {
    VipsForeignLoadClass* loadClass;
    std::string type;
    std::string nickname;
};
std::vector<SourceLoader>& sourceLoaders() {
    static std::vector<SourceLoader> loaders;
    return loaders;
}

void* collectSourceLoader(void* klass, void*, void*) {
    auto* loadClass = static_cast<VipsForeignLoadClass*>(klass);
    const char* type = G_OBJECT_CLASS_NAME(klass);
    const char* nickname = VIPS_OBJECT_CLASS(klass)->nickname;
    if (loadClass->is_a_source && type && nickname && isAllowedFamily(type))
        sourceLoaders().push_back({loadClass, type, nickname});
    return nullptr;
}

}  // namespace

void apply() {
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* family : allowedFamilies) vips_operation_block_set(family, FALSE);
    vips_operation_block_set(magickBufferLoader, FALSE);
    sourceLoaders().clear();
    vips_foreign_map("VipsForeignLoad", collectSourceLoader, nullptr, nullptr);
}

std::optional<Loader> loaderFor(const std::string& path) {
    try {
        const vips::VSource source = vips::VSource::new_from_file(path.c_str());
        for (const SourceLoader& candidate : sourceLoaders()) {
            if (vips_source_rewind(source.get_source()) != 0) break;
            if (!candidate.loadClass->is_a_source(source.get_source())) continue;
            Loader loader;
            loader.nickname = candidate.nickname;
            loader.turnsUprightItself = startsWith(candidate.type, "VipsForeignLoadHeif");
            loader.tiffLike = startsWith(candidate.type, "VipsForeignLoadTiff");
            loader.png = startsWith(candidate.type, "VipsForeignLoadPng");
            loader.jpeg = startsWith(candidate.type, "VipsForeignLoadJpeg");
            return loader;
        }
        vips_error_clear();
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
    if (!startsWithBmpSignature(path)) return std::nullopt;
    Loader loader;
    loader.nickname = "magickload_buffer";
    loader.fromBuffer = true;
    loader.imageMagick = true;
    return loader;
}

}  // namespace velmora::detail::LoaderPolicy
