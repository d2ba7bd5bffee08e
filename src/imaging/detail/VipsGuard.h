// Internal to the imaging layer: the one boundary where libvips (and memory)
// exceptions become "nothing". libvips keeps one error text buffer for the
// process; it is cleared whenever an error is swallowed here so that later
// messages do not carry old ones.
#pragma once

#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <vips/vips8>

namespace velmora::detail {

template <class T>
struct AsOptional {
    using type = std::optional<T>;
};
template <class T>
struct AsOptional<std::optional<T>> {
    using type = std::optional<T>;
};

// Runs f() and gives its result, or nothing when it throws a libvips error or
// runs out of memory. f returns T or std::optional<T>.
template <class F>
auto guarded(F&& f) -> typename AsOptional<std::invoke_result_t<F>>::type {
    try {
        return f();
    } catch (const vips::VError&) {
        vips_error_clear();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return std::nullopt;
}

}  // namespace velmora::detail
