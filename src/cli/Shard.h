// Splitting one batch over N processes or machines that never talk to each
// other: each takes the pictures whose stable hash of their relative path
// (FolderExpansion::Found::relative) falls in its shard. Shard K of N takes
// the paths with spreadBits(FNV-1a 64 of the path's bytes) mod N = K: the
// same on every machine and in every version, so that shard K of N always
// means the same pictures.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/StableHash.h"

namespace velmora::cli {

struct Shard {
    std::uint32_t index = 0;  // K, from 0
    std::uint32_t count = 1;  // N

    // "K/N" with 0 ≤ K < N; nothing for anything else.
    static std::optional<Shard> parse(std::string_view text) {
        const auto slash = text.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const auto k = number(text.substr(0, slash));
        const auto n = number(text.substr(slash + 1));
        if (!k || !n || *n == 0 || *k >= *n) return std::nullopt;
        return Shard{*k, *n};
    }

    bool takes(std::string_view relativePath) const { return spreadBits(stableHash(relativePath)) % count == index; }

private:
    // Plain decimal digits only: no sign, no blanks.
    static std::optional<std::uint32_t> number(std::string_view digits) {
        std::uint32_t v = 0;
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return v;
    }
};

}  // namespace velmora::cli
