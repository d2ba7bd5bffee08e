// Where a saved picture goes: a folder, or the picture library. A plain value.
#pragma once

#include <QString>

#include <string>

namespace velmora {

struct SaveDestination {
    enum class Kind { folder, photos };

    Kind kind = Kind::photos;
    std::string folderPath;  // the folder, for Kind::folder

    static SaveDestination folder(std::string path) { return {Kind::folder, std::move(path)}; }
    static SaveDestination photos() { return {Kind::photos, {}}; }

    bool isPhotos() const { return kind == Kind::photos; }

    // How the destination is named to the user: "“Holiday”" (the folder's
    // last path component in typographic quotes) or "Pictures › Velmora"
    // (the picture library as the file manager names it).
    QString word() const;

    friend bool operator==(const SaveDestination&, const SaveDestination&) = default;
};

}  // namespace velmora
