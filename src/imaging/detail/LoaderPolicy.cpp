#include "imaging/detail/LoaderPolicy.h"

#include <array>
#include <cstdio>
#include <string_view>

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

}  // namespace

void apply() {
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* family : allowedFamilies) vips_operation_block_set(family, FALSE);
    vips_operation_block_set(magickBufferLoader, FALSE);
}

std::optional<Loader> loaderFor(const std::string& path) {
    try {
        const vips::VSource source = vips::VSource::new_from_file(path.c_str());
        if (const char* found = vips_foreign_find_load_source(source.get_source())) {
            const std::string_view type(found);
            for (const char* family : allowedFamilies) {
                if (!startsWith(type, family)) continue;
                const char* nickname = vips_nickname_find(g_type_from_name(found));
                if (!nickname) return std::nullopt;
                Loader loader;
                loader.nickname = nickname;
                loader.turnsUprightItself = startsWith(type, "VipsForeignLoadHeif");
                loader.tiffLike = startsWith(type, "VipsForeignLoadTiff");
                loader.png = startsWith(type, "VipsForeignLoadPng");
                return loader;
            }
            return std::nullopt;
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
