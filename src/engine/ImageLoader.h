// ImageLoader: opens picture files for the rest of the system. A stateless
// namespace; every function is synchronous, reads files only, and may be
// called from any thread.
//
// Errors: load raises EnhanceError (unreadable, tooSmall, tooLarge); the
// other functions give nothing on failure.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/PixelSize.h"
#include "core/PropertyValue.h"
#include "engine/SourceImage.h"
#include "imaging/Bitmap.h"

namespace velmora::ImageLoader {

// The lower-case file name extensions counted as pictures when a folder is
// walked (19 entries). Built once on first use.
const std::set<std::string, std::less<>>& imageExtensions();

// True when the file name's extension, lowercased, is in imageExtensions().
bool hasImageExtension(const std::string& path);

// Smallest side and largest pixel count a picture may have.
inline constexpr std::int64_t smallestSide = 8;
inline constexpr std::int64_t largestPicture = 250'000'000;
inline constexpr std::int64_t largestPictureMegapixels = 250;

// The displayed size from a property dictionary, without decoding: the
// stored pixel width and height (both positive numbers), swapped for the
// orientations 5–8 that turn the picture by a quarter. Nothing when either is
// missing, not a number or not positive.
std::optional<PixelSize> orientedSize(const PropertyDictionary& properties);

// Loads a picture: checks the size limits on the file's properties before
// anything is decoded, then decodes it upright. Raises
// EnhanceError::unreadable(name) when the file cannot be opened or decoded
// whole, tooSmall() below 8 × 8 pixels, tooLarge(name, 250) above
// 250,000,000 pixels; name is the path's last component.
SourceImage load(const std::string& path);

// A small upright sRGB picture for lists, longest side at most maxSide;
// nothing when the file cannot be read, or when its header declares more
// than 250,000,000 pixels (the limit of load).
std::optional<Bitmap> thumbnail(const std::string& path, int maxSide);

}  // namespace velmora::ImageLoader
