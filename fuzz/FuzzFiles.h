// Shared by the fuzz targets that hand their input to a reader of files: a
// private temporary folder for the process, removed when it ends, and a
// plain write of the input into it. Single-threaded, like libFuzzer's loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace velmora::fuzz {

class ScratchFolder {
public:
    static const std::filesystem::path& path() {
        static ScratchFolder folder;
        return folder.path_;
    }

    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

private:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("velmora fuzz: cannot make a temporary folder");
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    std::filesystem::path path_;
};

// Writes the bytes to `name` in the scratch folder (replacing an earlier
// input) and gives the file's path. A failed write is the harness's fault,
// never a finding: it stops the run.
inline std::string writeInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = ScratchFolder::path() / name;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr || (size > 0 && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0) {
        std::perror("velmora fuzz: cannot write the input file");
        std::abort();
    }
    return file.string();
}

}  // namespace velmora::fuzz
