// File names between Qt's URLs and the engine's paths.
//
// A file name on Linux is bytes, not text: "caf\xE9.jpg" written by a
// Latin-1 system is a valid name that no UTF-8 string can hold. The engine
// takes paths as those exact bytes; Qt's QString turns the bytes it cannot
// decode into replacement characters, which name another file. So a file
// travels as a file URL, whose percent-encoded path keeps every byte, and is
// turned into a path only here. Names are shown with replacement characters
// (QFile::decodeName); they are never turned back into paths.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <string>

namespace velmora::LocalFile {

// The exact path of a local file URL, or "" for a URL that names none.
std::string pathOf(const QUrl& url);

// The file URL of an exact path.
QUrl urlOf(const std::string& path);

// A command-line argument as a file URL: a URL as given ("file:///…"), any
// other text as a path, made absolute against `directory` (both raw bytes).
QUrl urlOfArgument(const QByteArray& argument, const QByteArray& directory);

}  // namespace velmora::LocalFile
