// The watched render's header is read by the application model, which keeps
// out of the imaging library: it must not bring libvips along. First include
// of this file on purpose.
#include "engine/RenderSession.h"

#include <gtest/gtest.h>

namespace {

#ifdef VIPS_CPLUSPLUS
constexpr bool bringsLibvips = true;
#else
constexpr bool bringsLibvips = false;
#endif

}  // namespace

TEST(RenderSessionHeader, BringsNoLibvips) { EXPECT_FALSE(bringsLibvips); }
