#include "app/PhotoDelivery.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/CaptureInfo.h"
#include "output/Delivery.h"
#include "output/Uuid.h"

namespace velmora::PhotoDelivery {

namespace fs = std::filesystem;

namespace {

// Removes a folder and everything in it when it goes out of scope.
struct RemovedAtEnd {
    fs::path folder;
    ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

fs::path temporaryDirectory() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec || dir.empty()) dir = "/tmp";
    return dir;
}

}  // namespace

std::optional<std::string> deliver(const Bitmap& image, const SourceImage& source, const EnhanceSettings& settings,
                                   const SaveDestination& destination, const AppServices& services) {
    DeliveryOptions options;
    options.canWrite = services.canWrite;

    if (!destination.isPhotos())
        return Delivery::deliver(image, source.url, source.properties, settings, destination.folderPath, options);

    const fs::path folder = temporaryDirectory() / (std::string(photosFolderPrefix) + makeUuidString());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error(ec.message());
    RemovedAtEnd cleanup{folder};

    const std::string placed =
        Delivery::deliver(image, source.url, source.properties, settings, folder.string(), options);
    return services.saveToPhotos(placed, Exporter::captureDate(source.properties),
                                 Exporter::captureLocation(source.properties));
}

}  // namespace velmora::PhotoDelivery
