// What the views need to know of the engine and the writer, behind plain
// types (the engine's headers bring in glib, whose names clash with Qt's
// keywords, so they stay inside EngineFacts.cpp).
#pragma once

#include <string>
#include <vector>

namespace velmora::EngineFacts {

// The lower-case file name extensions counted as pictures in folders.
std::vector<std::string> pictureExtensions();

// Whether this build can write the format ("jpeg", "heic", "png").
bool canWrite(const std::string& format);

}  // namespace velmora::EngineFacts
