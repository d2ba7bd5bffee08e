// PixelBuffer: the byte vector that holds a bitmap's pixels. It behaves like
// std::vector<std::uint8_t> (new bytes read as zero), but takes its storage
// already zeroed from the system instead of writing zeros itself: a large
// buffer is fresh anonymous memory, whose pages the kernel provides zeroed
// the first time they are touched (by whichever thread draws there), and
// which is asked to use huge pages. A 200 MB output picture thus costs
// neither a serial pass of memset nor tens of thousands of page faults.
//
// Errors: allocation failure throws std::bad_alloc, as std::allocator does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/FreshMemory.h"

namespace velmora {

template <class T>
struct ZeroedAllocator {
    using value_type = T;
    // At and above this size storage is mapped directly.
    static constexpr std::size_t mappedFrom = std::size_t(8) << 20;

    ZeroedAllocator() noexcept = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= mappedFrom) return static_cast<T*>(FreshMemory::map(bytes));
        void* p = std::calloc(n ? n : 1, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) >= mappedFrom)
            FreshMemory::unmap(p, n * sizeof(T));
        else
            std::free(p);
    }

    // Elements made without a value keep the zeros of fresh storage
    // (PixelBuffer::resize clears reused capacity itself).
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator<U>&) noexcept {
        return true;
    }
};

class PixelBuffer : public std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>> {
    using Base = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

public:
    using Base::Base;
    PixelBuffer() = default;
    PixelBuffer(const std::vector<std::uint8_t>& bytes) : Base(bytes.begin(), bytes.end()) {}

    // Grows with zero bytes, like std::vector: fresh storage is zero
    // already; capacity left over from a shrink is cleared here.
    void resize(size_type n) {
        const size_type old = size();
        const bool reused = n > old && n <= capacity();
        Base::resize(n);
        if (reused) std::memset(data() + old, 0, n - old);
    }
    void resize(size_type n, std::uint8_t value) { Base::resize(n, value); }

    friend bool operator==(const PixelBuffer& a, const std::vector<std::uint8_t>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
};

}  // namespace velmora
