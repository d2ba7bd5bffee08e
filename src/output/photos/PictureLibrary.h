// Where the user's picture library lives on this desktop: the folder photo
// managers look into, and our own subfolder in it.
//
// Conventions: pure look-ups of the environment and of one small
// configuration file; nothing is created here and nothing throws. Reads the
// process environment, so calls racing with setenv are the caller's concern.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::PictureLibrary {

// The user's picture folder: $VELMORA_PICTURES_DIR when set and not empty;
// else XDG_PICTURES_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs); else ~/Pictures. Empty when no home folder can
// be found and nothing else names one.
std::filesystem::path picturesFolder();

// The folder our pictures go into: "Velmora" inside picturesFolder(), or
// empty when that is empty.
std::filesystem::path velmoraFolder();

// A folder as the user is shown it: below the home folder as "~/Pictures/
// Velmora", elsewhere its full path.
std::string shownPath(const std::filesystem::path& folder);

// Our folder as file managers name it: the pictures folder's own name, "›"
// and "Velmora" ("Pictures › Velmora", "Bilder › Velmora").
std::string shownName();

// Reads one entry (e.g. "XDG_PICTURES_DIR") of a user-dirs.dirs text the way
// xdg-user-dirs does: lines `KEY="$HOME/relative"` or `KEY="/absolute"`,
// backslash escapes inside the quotes, comments and malformed lines skipped,
// the last valid line winning. A value that names the home folder itself
// means "disabled" and gives nothing.
std::optional<std::filesystem::path> userDir(std::string_view fileText, std::string_view key,
                                             const std::filesystem::path& home);

}  // namespace velmora::PictureLibrary
