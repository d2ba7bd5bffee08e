// Small building blocks for the filters' inner loops: an 8-lane float vector
// (GCC vector extension) and the attribute that compiles a loop twice, for
// AVX2 and for the baseline, picking one at load time. Loops written with
// Vec become SSE pairs on the baseline and single AVX instructions on AVX2.
//
// Vectors never cross a function boundary (the ABI differs between the two
// builds); load and store through the macros below, which allow unaligned
// addresses.
#pragma once

#include <cstddef>

namespace velmora::Filters::detail {

typedef float Vec __attribute__((vector_size(32)));
typedef float VecUnaligned __attribute__((vector_size(32), aligned(4), may_alias));
typedef int VecMask __attribute__((vector_size(32)));

inline constexpr std::size_t kLanes = 8;

}  // namespace velmora::Filters::detail

#define VELMORA_VLOAD(p) (*reinterpret_cast<const ::velmora::Filters::detail::VecUnaligned*>(p))
#define VELMORA_VSTORE(p, v) (*reinterpret_cast<::velmora::Filters::detail::VecUnaligned*>(p) = (v))
// Under the thread sanitizer the clones' resolver, which the dynamic loader
// runs before the sanitizer's runtime has started, would be instrumented and
// crash the program at load: such builds get the baseline loop only.
#if defined(__SANITIZE_THREAD__)
#define VELMORA_SIMD_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_SIMD_CLONES
#endif
#endif
#ifndef VELMORA_SIMD_CLONES
#define VELMORA_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Eight interleaved RGB pixels (vectors a, b, c: r0 g0 b0 r1 …) to one vector
// per band, and back. __builtin_shufflevector (GCC 12 and clang alike) picks
// lanes of its two operands by constant indices into their concatenation.
#define VELMORA_DEINTERLEAVE3(a, b, c, r, g, bl)                                                              \
    const ::velmora::Filters::detail::Vec r = __builtin_shufflevector(                                        \
        __builtin_shufflevector(a, b, 0, 3, 6, 9, 12, 15, 0, 0), c,                                           \
        0, 1, 2, 3, 4, 5, 10, 13);                                                                            \
    const ::velmora::Filters::detail::Vec g = __builtin_shufflevector(                                        \
        __builtin_shufflevector(a, b, 1, 4, 7, 10, 13, 0, 0, 0), c,                                           \
        0, 1, 2, 3, 4, 8, 11, 14);                                                                            \
    const ::velmora::Filters::detail::Vec bl = __builtin_shufflevector(                                       \
        __builtin_shufflevector(a, b, 2, 5, 8, 11, 14, 0, 0, 0), c,                                           \
        0, 1, 2, 3, 4, 9, 12, 15)

#define VELMORA_INTERLEAVE3(r, g, bl, a, b, c)                                                                \
    const ::velmora::Filters::detail::Vec a = __builtin_shufflevector(                                        \
        __builtin_shufflevector(r, g, 0, 8, 0, 1, 9, 0, 2, 10), bl,                                           \
        0, 1, 8, 3, 4, 9, 6, 7);                                                                              \
    const ::velmora::Filters::detail::Vec b = __builtin_shufflevector(                                        \
        __builtin_shufflevector(r, g, 0, 3, 11, 0, 4, 12, 0, 5), bl,                                          \
        10, 1, 2, 11, 4, 5, 12, 7);                                                                           \
    const ::velmora::Filters::detail::Vec c = __builtin_shufflevector(                                        \
        __builtin_shufflevector(r, g, 13, 0, 6, 14, 0, 7, 15, 0), bl,                                         \
        0, 13, 2, 3, 14, 5, 6, 15)
