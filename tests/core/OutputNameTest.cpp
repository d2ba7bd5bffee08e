#include <gtest/gtest.h>

#include "core/OutputName.h"

using namespace velmora;

TEST(OutputName, Examples) {
    struct Case {
        const char* source;
        UpscaleFactor factor;
        ExportFormat format;
        const char* name;
    };
    const Case cases[] = {
        {"/photos/IMG_0042.HEIC", UpscaleFactor::x2, ExportFormat::jpeg, "IMG_0042-enhanced-2x.jpg"},
        {"/photos/scan.png", UpscaleFactor::x1, ExportFormat::png, "scan-enhanced.png"},
        {"/photos/archive.tar.gz", UpscaleFactor::x4, ExportFormat::png, "archive.tar-enhanced-4x.png"},
        {"/photos/beach", UpscaleFactor::x4, ExportFormat::heic, "beach-enhanced-4x.heic"},
        {"/photos/my holiday é.jpeg", UpscaleFactor::x2, ExportFormat::heic, "my holiday é-enhanced-2x.heic"},
        {"/photos/.hidden", UpscaleFactor::x2, ExportFormat::jpeg, ".hidden-enhanced-2x.jpg"},
        {"/", UpscaleFactor::x1, ExportFormat::jpeg, "Photo-enhanced.jpg"},
        {"", UpscaleFactor::x1, ExportFormat::jpeg, "Photo-enhanced.jpg"},
        {"/photos/dir/", UpscaleFactor::x2, ExportFormat::png, "dir-enhanced-2x.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(Exporter::outputName(c.source, c.factor, c.format), c.name) << c.source;
}
