/*
 * Converts paths byte by byte, so byte E9 travels as %E9 and comes back unchanged.
 */
#include "app/LocalFile.h"

#include <filesystem>

namespace velmora::LocalFile {

std::string pathOf(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    // The encoded path keeps bytes that are no UTF-8 as "%E9".
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

QUrl urlOf(const std::string& path) {
    // Slashes stay unencoded, as they separate the folders.
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
}

QUrl urlOfArgument(const QByteArray& argument, const QByteArray& directory) {
    if (argument.contains("://")) return QUrl::fromEncoded(argument);
    const std::filesystem::path given(argument.toStdString());
    std::filesystem::path full = given.is_absolute() ? given : std::filesystem::path(directory.toStdString()) / given;
    // Resolves dots in the text alone, without following links: "../a.jpg" against "/x/y" gives
    // "/x/a.jpg". Trailing slashes are then dropped, except for "/" itself.
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return urlOf(text);
}

}  // namespace velmora::LocalFile
