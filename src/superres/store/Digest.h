// Message digests (SHA-256, SHA-512) over a stream of bytes, for checking the
// model package and its files against their pinned values.
//
// Errors: a failure of the crypto library throws StoreFailure. Not thread-safe
// per object; separate objects may be used on separate threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class Digest {
public:
    enum class Algorithm { sha256, sha512 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, std::size_t size);
    // The digest of everything passed to update(); the object is spent after it.
    std::vector<unsigned char> finish();

    static std::string hex(const std::vector<unsigned char>& bytes);
    static std::string base64(const std::vector<unsigned char>& bytes);

    // The SHA-256 of a file's content in lower-case hex; nothing when the file
    // cannot be read.
    static std::optional<std::string> fileSha256Hex(const std::filesystem::path& path);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace velmora
