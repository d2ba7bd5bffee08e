// The one error type of the enhancement engine and of saving. what() is the
// user-facing message, exactly as users see it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmora {

class EnhanceError : public std::exception {
public:
    enum class Kind { unreadable, tooLarge, engine, encode, write, tooSmall, cancelled };

    static EnhanceError unreadable(std::string name);
    static EnhanceError tooLarge(std::string name, std::int64_t megapixels);
    static EnhanceError engine(std::string detail);
    static EnhanceError encode(std::string format);
    static EnhanceError write(std::string detail);
    static EnhanceError tooSmall();
    static EnhanceError cancelled();

    Kind kind() const { return kind_; }
    // The name, detail or format label the error carries ("" for none).
    const std::string& payload() const { return payload_; }
    std::int64_t megapixels() const { return megapixels_; }

    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const EnhanceError& a, const EnhanceError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_ && a.megapixels_ == b.megapixels_;
    }

private:
    EnhanceError(Kind kind, std::string payload, std::int64_t megapixels, std::string message);

    Kind kind_;
    std::string payload_;
    std::int64_t megapixels_ = 0;
    std::string message_;
};

}  // namespace velmora
