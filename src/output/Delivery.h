// Delivering an enhanced picture into a folder: it is written under a hidden
// temporary name (".vlm-" + UUID + extension) in that folder and then moved to
// the first free output name ("photo-enhanced-2x.jpg", then
// "photo-enhanced-2x 2.jpg", "… 3.jpg", …). The only file that appears under a
// visible name is the finished one; the source file is never a target; a move
// never replaces a file, even when another program saves into the same
// folder at the same moment.
//
// The temporary file is recorded in TemporaryFiles while it exists, so that a
// termination signal can remove it; the first delivery into a folder also
// removes what a crashed run left there (TemporaryFiles::removeStale). After
// the move the folder is synced, so that the new name is durable.
//
// Conventions: stateless, safe from any thread. Failures are thrown as
// EnhanceError (the writer's encode error and a stop unchanged, everything
// else as EnhanceError::write with the system's reason); the temporary file
// never outlives the call.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "core/EnhanceSettings.h"
#include "core/ExportFormat.h"
#include "core/PropertyValue.h"
#include "imaging/Bitmap.h"
#include "output/photos/FilePlacement.h"

namespace velmora {

struct DeliveryOptions {
    // Moves tried before giving up with "no free file name".
    int maxAttempts = 50;
    // The first method tried (tests choose the fall-backs directly).
    MoveMethod moveMethod = MoveMethod::renameNoReplace;
    // Whether a format can be written; Exporter::canWrite when empty.
    std::function<bool(ExportFormat)> canWrite;
    // Called with each target path just before the move into it (lets a
    // caller, or a test, observe or contend for the name).
    std::function<void(const std::string& target)> beforeMove;
    // Polled while the picture is encoded: a stop ends the save with
    // EnhanceError::cancelled and removes the temporary file.
    std::stop_token stop;
};

namespace Delivery {

// The format actually written: the settings' format when it can be written,
// otherwise JPEG.
ExportFormat effectiveFormat(ExportFormat wanted, const DeliveryOptions& options = {});

// ".vlm-<UUID>.<extension>"
std::string temporaryName(ExportFormat format);

// Writes image (the rendered picture of the source at sourcePath, whose
// property dictionary is sourceProperties) into folder with the settings'
// format, factor and quality, and gives the final file's path.
std::string deliver(const Bitmap& image, const std::string& sourcePath, const PropertyDictionary& sourceProperties,
                    const EnhanceSettings& settings, const std::string& folder, const DeliveryOptions& options = {});

}  // namespace Delivery
}  // namespace velmora
