// Declaring libvips' hand-overs between threads to the thread sanitizer.
//
// libvips runs our callbacks on its worker threads and passes regions,
// sequences and finished tiles from one thread to the next under GLib locks,
// which wait on futexes the sanitizer cannot see. Sanitizer builds declare
// that hand-over: whatever a thread did before publish() happens before what
// another thread does after a later receive(). Other builds compile nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace velmora::detail::ThreadHandOver {

#if defined(__SANITIZE_THREAD__)
inline char token;
inline void receive() { __tsan_acquire(&token); }
inline void publish() { __tsan_release(&token); }
#else
inline void receive() {}
inline void publish() {}
#endif

}  // namespace velmora::detail::ThreadHandOver
