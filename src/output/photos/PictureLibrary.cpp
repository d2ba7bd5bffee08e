/*
 * Finds the user's pictures folder and the application's own folder in it, and turns both into
 * text for the user. The search runs from an environment override through the desktop's
 * user-dirs.dirs file to a default below the home folder, and an empty path stands for "nothing
 * found" all along the way. The environment and the file are read again on each call, since no
 * result is kept. Paths are compared as text only, so symbolic links are not followed.
 */
#include "output/photos/PictureLibrary.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::PictureLibrary {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::filesystem::path homeFolder() {
    if (auto home = environment("HOME"); !home.empty()) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes is the size used then.
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

void skipBlanks(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

bool consume(std::string_view& s, std::string_view prefix) {
    if (!s.starts_with(prefix)) return false;
    s.remove_prefix(prefix.size());
    return true;
}

// One line of user-dirs.dirs; nothing when it is not a valid entry for key.
std::optional<std::filesystem::path> entry(std::string_view line, std::string_view key,
                                           const std::filesystem::path& home) {
    skipBlanks(line);
    // A comment line stops here, as "#" does not match the key. A longer key that merely begins
    // with this one stops at the "=" test below.
    if (!consume(line, key)) return std::nullopt;
    skipBlanks(line);
    if (!consume(line, "=")) return std::nullopt;
    skipBlanks(line);
    if (!consume(line, "\"")) return std::nullopt;
    bool relative = consume(line, "$HOME/");
    if (!relative && !line.starts_with('/')) return std::nullopt;
    std::string value;
    for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
        // The escape is taken before the loop tests for the closing quote, so \" adds a quote to
        // the value instead of ending it.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
    }
    if (!relative) return std::filesystem::path(value);
    if (home.empty()) return std::nullopt;
    return home / value;
}

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Appending an empty part gives both paths a trailing slash, so "/home/a" and "/home/a/"
    // compare equal.
    return (a / "").lexically_normal() == (b / "").lexically_normal();
}

}  // namespace

std::optional<std::filesystem::path> userDir(std::string_view fileText, std::string_view key,
                                             const std::filesystem::path& home) {
    std::optional<std::filesystem::path> result;
    while (!fileText.empty()) {
        auto end = fileText.find('\n');
        auto line = fileText.substr(0, end);
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        if (auto value = entry(line, key, home)) result = std::move(value);
    }
    // Tested after the loop because only the last valid line counts: an earlier "$HOME/" is
    // overruled by a later real folder.
    if (result && !home.empty() && sameFolder(*result, home)) return std::nullopt;
    return result;
}

std::filesystem::path picturesFolder() {
    if (auto configured = environment("VELMORA_PICTURES_DIR"); !configured.empty()) return configured;

    auto home = homeFolder();
    std::filesystem::path configHome = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one. Without a home folder the path
    // stays empty and the file is not read.
    if (configHome.empty() || configHome.is_relative()) configHome = home.empty() ? home : home / ".config";
    if (!configHome.empty()) {
        std::ifstream file(configHome / "user-dirs.dirs", std::ios::binary);
        if (file) {
            std::stringstream text;
            text << file.rdbuf();
            if (auto dir = userDir(text.str(), "XDG_PICTURES_DIR", home)) return *dir;
        }
    }
    if (home.empty()) return {};
    return home / "Pictures";
}

std::string shownPath(const std::filesystem::path& folder) {
    const auto home = homeFolder();
    const auto clean = folder.lexically_normal();
    if (!home.empty()) {
        const auto relative = clean.lexically_relative(home.lexically_normal());
        // Outside the home folder the relative path climbs first, as in "../../data/x", and the
        // full path is shown.
        if (!relative.empty() && relative != "." && *relative.begin() != "..")
            return "~/" + relative.string();
        if (relative == ".") return "~";
    }
    return clean.string();
}

std::string shownName() {
    auto pictures = picturesFolder().lexically_normal();
    // "/data/Bilder/" has no file name after its slash, so the name comes from the parent path,
    // "Bilder".
    std::string name = pictures.has_filename() ? pictures.filename().string() : pictures.parent_path().filename().string();
    if (name.empty()) name = "Pictures";
    return name + " \u203A Velmora";
}

std::filesystem::path velmoraFolder() {
    auto pictures = picturesFolder();
    // Without this test the result would be "Velmora" relative to the working directory.
    if (pictures.empty()) return {};
    return pictures / "Velmora";
}

}  // namespace velmora::PictureLibrary
