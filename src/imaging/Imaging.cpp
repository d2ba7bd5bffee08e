#include "imaging/Imaging.h"

#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <thread>

#include <vips/vips8>

#include "imaging/detail/LoaderPolicy.h"

namespace velmora::Imaging {

namespace {

std::once_flag started;

// libvips reports recoverable trouble (a damaged tile, an odd tag) as GLib
// warnings on standard error. The system writes no log of its own and turns
// real failures into errors, so these are dropped.
void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

void initialize(const ImagingOptions& options) {
    std::call_once(started, [&options] {
        if (options.mallocArenas > 0 && !std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, options.mallocArenas);
        // A failed start leaves libvips unusable; every later operation then
        // fails and the layer gives nothing, which is the right outcome.
        if (VIPS_INIT("velmora") != 0) return;
        // An explicit setting wins; else VIPS_CONCURRENCY from the
        // environment (read by libvips itself); else one thread per core.
        if (options.concurrency > 0) vips_concurrency_set(options.concurrency);
        else if (!std::getenv("VIPS_CONCURRENCY"))
            vips_concurrency_set(int(std::max(1u, std::thread::hardware_concurrency())));
        vips_cache_set_max(std::max(0, options.cacheMaxOperations));
        if (options.cacheMaxOperations <= 0) vips_cache_set_max_mem(0);
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                          dropMessage, nullptr);
        detail::LoaderPolicy::apply();
    });
}

}  // namespace velmora::Imaging
