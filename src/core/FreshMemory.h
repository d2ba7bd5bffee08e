// FreshMemory: large buffers taken straight from the system as anonymous
// mappings. They come zeroed without a pass over them, and are asked to use
// huge pages: buffers of hundreds of megabytes (an output bitmap, a
// network's activations, an enlarged frame) are first touched by the
// threads that fill them, and with huge pages that first touch costs a
// fraction of what it costs with 4 KB pages.
//
// Errors: a mapping that cannot be made throws std::bad_alloc.
// Threads: plain memory; a FreshBuffer is owned by one holder at a time.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>

namespace velmora {

namespace FreshMemory {

// `bytes` (at least 1) of zeroed, page-aligned memory.
inline void* map(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    (void)madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

inline void unmap(void* data, std::size_t bytes) noexcept { munmap(data, bytes); }

}  // namespace FreshMemory

// An owned mapping from FreshMemory::map; move-only.
class FreshBuffer {
public:
    FreshBuffer() = default;
    explicit FreshBuffer(std::size_t bytes) : size_(bytes > 0 ? bytes : 1), data_(FreshMemory::map(size_)) {}
    FreshBuffer(FreshBuffer&& other) noexcept
        : size_(std::exchange(other.size_, 0)), data_(std::exchange(other.data_, nullptr)) {}
    FreshBuffer& operator=(FreshBuffer&& other) noexcept {
        if (this != &other) {
            release();
            size_ = std::exchange(other.size_, 0);
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }
    ~FreshBuffer() { release(); }

    void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void release() noexcept {
        if (data_) FreshMemory::unmap(data_, size_);
        data_ = nullptr;
    }

    std::size_t size_ = 0;
    void* data_ = nullptr;
};

}  // namespace velmora
