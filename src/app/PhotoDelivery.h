// Delivering a finished picture to where the user wants it: into a folder
// (through the output library's hidden-name-then-rename routine), or into the
// picture library by way of a private (0700) temporary folder
// "To Photos <UUID>" in the system's temporary directory that is removed
// again on every path; what a crashed run left there goes at the
// application's start (removeLeftovers).
//
// Runs on a background thread and blocks while files are written. Errors:
// EnhanceError from writing and placing, PhotosSaver::Failure from the
// picture library, and the system's message when the temporary folder cannot
// be made (std::runtime_error). Nothing is ever overwritten.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/AppServices.h"
#include "app/SaveDestination.h"
#include "core/EnhanceSettings.h"
#include "engine/SourceImage.h"
#include "imaging/Bitmap.h"

namespace velmora::PhotoDelivery {

// The prefix of the picture library's temporary folders.
inline constexpr const char* photosFolderPrefix = "To Photos ";

// Writes `image`, made from `source` with `settings`, to `destination`. Gives
// the final file's path, in the folder or in the picture library.
// A stop requested on `stop` while the copy is encoded ends it with
// EnhanceError::cancelled, leaving nothing behind.
std::optional<std::string> deliver(const Bitmap& image, const SourceImage& source, const EnhanceSettings& settings,
                                   const SaveDestination& destination, const AppServices& services,
                                   std::stop_token stop = {});

// What crashed runs left (hidden temporary files older than a day that no
// running process holds locked): removed from the staging area and from each
// of `outputFolders` that exists. For the application's start, on a
// background thread: it reads whole folders.
void removeLeftovers(const std::vector<std::filesystem::path>& outputFolders);

}  // namespace velmora::PhotoDelivery
