#include "app/PhotoDelivery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/CaptureInfo.h"
#include "output/Delivery.h"
#include "output/TemporaryFiles.h"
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

// Staging folders of this user that a crashed run left in the temporary
// directory (older than a day): their unlocked temporary files go, then the
// folder when nothing else is in it.
void removeStaleStaging(const fs::path& directory) {
    std::error_code ec;
    const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat info {};
        if (!name.starts_with(photosFolderPrefix) || ::lstat(it->path().c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        std::error_code timeError;
        if (fs::last_write_time(it->path(), timeError) > dayAgo || timeError) continue;
        TemporaryFiles::removeStale(it->path());
        ::rmdir(it->path().c_str());
    }
}

fs::path temporaryDirectory() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec || dir.empty()) dir = "/tmp";
    return dir;
}

}  // namespace

std::optional<std::string> deliver(const Bitmap& image, const SourceImage& source, const EnhanceSettings& settings,
                                   const SaveDestination& destination, const AppServices& services,
                                   std::stop_token stop) {
    DeliveryOptions options;
    options.canWrite = services.canWrite;
    options.stop = std::move(stop);

    if (!destination.isPhotos())
        return Delivery::deliver(image, source.url, source.properties, settings, destination.folderPath, options);

    // Private to this user (0700), and made here and now: an existing name,
    // a symbolic link included, is never taken over.
    const fs::path folder = temporaryDirectory() / (std::string(photosFolderPrefix) + makeUuidString());
    if (::mkdir(folder.c_str(), 0700) != 0) throw std::runtime_error(std::generic_category().message(errno));
    RemovedAtEnd cleanup{folder};

    const std::string placed =
        Delivery::deliver(image, source.url, source.properties, settings, folder.string(), options);
    return services.saveToPhotos(placed, Exporter::captureDate(source.properties),
                                 Exporter::captureLocation(source.properties));
}

void removeLeftovers(const std::vector<fs::path>& outputFolders) {
    removeStaleStaging(temporaryDirectory());
    for (const fs::path& folder : outputFolders)
        if (!folder.empty()) TemporaryFiles::removeStale(folder);
}

}  // namespace velmora::PhotoDelivery
