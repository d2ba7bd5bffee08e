// Showing saved files in the desktop's file manager.
//
// The freedesktop file manager interface (org.freedesktop.FileManager1,
// method ShowItems) opens a window of the folder with the files selected;
// Nautilus, Dolphin, Nemo, Caja and Thunar offer it on the session bus. When
// no file manager answers, the folder of the first file is opened with the
// desktop's default handler instead.
//
// Threads: main thread. The call is asynchronous: showItems() returns at once
// and the fallback, when needed, happens when the bus has answered.
#pragma once

#include <QStringList>
#include <QUrl>

namespace velmora::FileManager {

inline constexpr const char* service = "org.freedesktop.FileManager1";
inline constexpr const char* path = "/org/freedesktop/FileManager1";

// Shows `files` (local paths) selected in a file manager window; nothing for
// an empty list.
void showItems(const QStringList& files);

// The folder opened when no file manager answers: the first file's folder.
QUrl fallbackFolder(const QStringList& files);

}  // namespace velmora::FileManager
