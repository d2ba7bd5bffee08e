// Writing the sample files.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <system_error>

#include "core/PropertyKeys.h"
#include "imaging/codec/ImageDestination.h"
#include "output/photos/FilePlacement.h"
#include "output/samples/SampleImages.h"

namespace velmora::SampleImages {

namespace {

constexpr int sceneWidth = 1600;
constexpr int sceneHeight = 1200;
constexpr double noiseStrength = 9;
constexpr std::uint64_t noiseSeed = 42;
constexpr double sampleQuality = 0.85;

PropertyDictionary sampleProperties(double quality, const std::optional<std::string>& date,
                                    const std::optional<std::string>& offset,
                                    const std::optional<std::pair<double, double>>& gps, int orientation) {
    namespace K = PropertyKey;
    PropertyDictionary properties;
    properties[K::LossyCompressionQuality] = quality;
    properties[K::Orientation] = orientation;

    PropertyDictionary exif;
    if (date) exif[K::ExifDateTimeOriginal] = *date;
    if (offset) exif[K::ExifOffsetTimeOriginal] = *offset;
    if (!exif.empty()) properties[K::ExifDictionary] = std::move(exif);

    if (gps) {
        auto [latitude, longitude] = *gps;
        PropertyDictionary block;
        block[K::GPSLatitude] = std::fabs(latitude);
        block[K::GPSLatitudeRef] = latitude < 0 ? "S" : "N";
        block[K::GPSLongitude] = std::fabs(longitude);
        block[K::GPSLongitudeRef] = longitude < 0 ? "W" : "E";
        properties[K::GPSDictionary] = std::move(block);
    }

    PropertyDictionary tiff;
    tiff[K::TIFFMake] = "Sample";
    tiff[K::TIFFModel] = "Built-in";
    properties[K::TIFFDictionary] = std::move(tiff);
    return properties;
}

std::optional<Bitmap> makeSample(int index) {
    auto drawn = scene(sceneWidth, sceneHeight, index);
    if (!drawn) return std::nullopt;
    auto reduced = reduceByFour(*drawn);
    if (!reduced) return std::nullopt;
    return addNoise(*reduced, noiseStrength, noiseSeed + std::uint64_t(index));
}

// The folder is made private to the user when missing. Sample files are
// trusted once they exist, so a folder that another user could have
// prepared (not ours, a symbolic link, or writable by everyone, as a
// predictable name in a shared /tmp might be) is not used at all.
bool safeFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (!folder.parent_path().empty() && folder != samplesFolder())
        std::filesystem::create_directories(folder.parent_path(), ignored);
    // The per-user folder above it in a shared temporary folder must be
    // private too: another user who made it first could move ours away.
    if (folder == samplesFolder()) {
        ::mkdir(folder.parent_path().c_str(), 0700);
        struct stat parent {};
        if (::lstat(folder.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode) ||
            parent.st_uid != ::geteuid() || (parent.st_mode & 022))
            return false;
    }
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && !(info.st_mode & S_IWOTH);
}

}  // namespace

bool writeJPEG(const Bitmap& picture, const std::filesystem::path& to, double quality,
               const std::optional<std::string>& date, const std::optional<std::string>& offset,
               const std::optional<std::pair<double, double>>& gps, int orientation) {
    auto properties = sampleProperties(quality, date, offset, gps, orientation);
    // Encode under a hidden name beside the target, then move it in: the
    // file never shows under its name half-written, so a later run can trust
    // any sample file it finds.
    auto folder = to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path();
    auto temp = folder / FilePlacement::hiddenName(".jpg");
    if (ImageDestination::write(picture, temp.string(), "public.jpeg", properties) !=
        ImageDestination::Status::written)
        return false;  // the encoder leaves nothing behind
    try {
        if (FilePlacement::moveNoReplace(temp, to)) return true;
    } catch (const std::system_error&) {
    }
    ::unlink(temp.c_str());
    return false;
}

std::vector<std::filesystem::path> makeSampleFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> result;
    if (!safeFolder(folder)) return result;
    std::error_code ignored;
    auto all = samples();
    for (int index = 0; index < int(all.size()); ++index) {
        auto file = folder / all[std::size_t(index)].fileName;
        if (std::filesystem::exists(file, ignored)) {
            result.push_back(file);
            continue;
        }
        auto picture = makeSample(index);
        if (!picture) continue;
        if (writeJPEG(*picture, file, sampleQuality, dateText(index), offsetText(index), place(index), 1) ||
            std::filesystem::exists(file, ignored))  // another process made it meanwhile
            result.push_back(file);
    }
    return result;
}

std::filesystem::path samplesFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
    // The temporary folder is shared by all users: each has a folder of
    // its own there (made private; see safeFolder).
    return base / ("velmora-" + std::to_string(::geteuid())) / "Samples";
}

std::vector<std::filesystem::path> sampleFiles() { return makeSampleFiles(samplesFolder()); }

}  // namespace velmora::SampleImages
