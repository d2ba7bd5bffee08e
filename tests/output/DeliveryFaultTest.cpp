// Delivery when the file system refuses: a folder that may not be written,
// and a disk that fills up while the encoder writes. Each failure keeps its
// reason in the message, leaves no hidden temporary file and no partial file
// under a visible name, and leaves the files already in the folder alone.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/FileSystemFaults.h"
#include "core/EnhanceError.h"
#include "support/MetadataFixtures.h"
#include "output/Delivery.h"
#include "output/Exporter.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using faults::listing;
using fixtures::TempFolder;

// Pixels from a fixed pseudo-random sequence: they compress badly, so the
// file is large and a write can be cut off well inside it.
Bitmap noisyBitmap(int width, int height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.rowBytes = width * 4;
    b.pixels.resize(std::size_t(b.rowBytes * height));
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < b.pixels.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b.pixels[i] = (i % 4 == 3) ? 255 : std::uint8_t(state);
    }
    return b;
}

std::string expectWriteFailure(const std::function<void()>& work, const std::string& reason) {
    try {
        work();
    } catch (const EnhanceError& e) {
        EXPECT_EQ(e, EnhanceError::write(reason));
        return e.message();
    }
    ADD_FAILURE() << "no error";
    return {};
}

class DeliveryFaults : public ::testing::Test {
protected:
    std::string deliver(const std::string& folder, const Bitmap& picture) {
        return Delivery::deliver(picture, source, properties, settings, folder);
    }

    TempFolder root;
    std::string source = root.file("photo.heic");
    PropertyDictionary properties = fixtures::cameraProperties();
    EnhanceSettings settings;  // 2×, JPEG
};

// The disk fills up at the start of the file, half way through it, and one
// byte short of its end (the last bytes go out while the file is closed).
class DeliveryOutOfSpace : public DeliveryFaults, public ::testing::WithParamInterface<ExportFormat> {};

TEST_P(DeliveryOutOfSpace, AWriteCutShortLeavesNothingAndKeepsWhatWasThere) {
    settings.format = GetParam();
    const std::string folder = root.file("out");
    fs::create_directory(folder);
    const Bitmap picture = noisyBitmap(160, 120);
    const std::string extension(fileExtension(GetParam()));

    // A first copy, written with room to spare: the file that must survive.
    const std::string first = deliver(folder, picture);
    ASSERT_EQ(first, folder + "/photo-enhanced-2x." + extension);
    const auto full = fs::file_size(first);
    ASSERT_GT(full, 8192u);
    const auto before = listing(folder);

    const std::string message = "The file could not be written: the disk is full";
    for (std::uint64_t limit : {std::uint64_t(1024), full / 2, full - 1}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit) + " of " + std::to_string(full));
        {
            faults::FileSizeLimit disk(limit);
            ASSERT_TRUE(disk.active());
            EXPECT_EQ(expectWriteFailure([&] { deliver(folder, picture); }, "the disk is full"), message);
        }
        EXPECT_EQ(listing(folder), before);
    }

    // With room again the next copy takes the next name.
    EXPECT_EQ(deliver(folder, picture), folder + "/photo-enhanced-2x 2." + extension);
}

INSTANTIATE_TEST_SUITE_P(Formats, DeliveryOutOfSpace,
                         ::testing::Values(ExportFormat::jpeg, ExportFormat::heic, ExportFormat::png),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

TEST_F(DeliveryFaults, AFolderThatCannotBeWrittenRefusesAndStaysAsItWas) {
    // Others may pass through the test's folders; only "locked" refuses.
    fs::permissions(root.path(), fs::perms(0755));
    const fs::path locked = root.path() / "locked";
    const fs::path open = root.path() / "open";
    fs::create_directory(locked);
    fs::create_directory(open);
    fs::permissions(open, fs::perms(0777));
    std::ofstream(locked / "photo-enhanced-2x.jpg") << "an earlier copy";
    std::ofstream(locked / "notes.txt") << "the user's notes";
    const auto before = listing(locked);
    const Bitmap picture = fixtures::gradientBitmap(24, 16);
    // The encoders are looked up before the identity changes: nothing in the
    // window below may start a thread (it would keep the changed identity).
    ASSERT_TRUE(Exporter::canWrite(ExportFormat::heic));

    {
        faults::ReadOnlyFolder readOnly(locked);
        ASSERT_TRUE(readOnly.refuses()) << "the folder can still be written: the test would prove nothing";
        // The same writer may still write elsewhere: the refusal is the folder's.
        ASSERT_TRUE(faults::canCreateIn(open));

        for (ExportFormat format : {ExportFormat::jpeg, ExportFormat::heic, ExportFormat::png}) {
            SCOPED_TRACE(rawValue(format));
            settings.format = format;
            EXPECT_EQ(expectWriteFailure([&] { deliver(locked.string(), picture); }, "Permission denied"),
                      "The file could not be written: Permission denied");
        }
    }
    EXPECT_EQ(listing(locked), before);
}

}  // namespace
}  // namespace velmora
