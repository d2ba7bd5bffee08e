/*
 * Computes SHA-256 and SHA-512 digests through OpenSSL's EVP interface and writes them as text.
 * The constructor starts the hash, update() adds bytes in pieces of any size, and finish() ends
 * it, in that order. fileSha256Hex() takes a whole file down the same path.
 */
#include "superres/store/Digest.h"

#include "superres/store/StoreFailure.h"

#include <openssl/evp.h>

#include <fstream>

namespace velmora {

struct Digest::Context {
    EVP_MD_CTX* ctx = nullptr;
    // Also runs when the constructor throws, since context_ is complete by then; EVP_MD_CTX_free
    // accepts null.
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Algorithm algorithm) : context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    const EVP_MD* md = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_sha512();
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, md, nullptr) != 1)
        throw StoreFailure("the checksum could not be computed");
}

Digest::~Digest() = default;

void Digest::update(const void* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(context_->ctx, data, size) != 1)
        throw StoreFailure("the checksum could not be computed");
}

std::vector<unsigned char> Digest::finish() {
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, out.data(), &length) != 1)
        throw StoreFailure("the checksum could not be computed");
    // Cuts the buffer to the digest's own length: 32 bytes for SHA-256, 64 for SHA-512.
    out.resize(length);
    return out;
}

std::string Digest::hex(const std::vector<unsigned char>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

std::string Digest::base64(const std::vector<unsigned char>& bytes) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes: 64 bytes need 88 + 1.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return text;
}

std::optional<std::string> Digest::fileSha256Hex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Digest digest(Algorithm::sha256);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read falls short and ends the loop, but gcount() still reports its bytes, so
        // the tail is hashed.
        digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return hex(digest.finish());
}

}  // namespace velmora
