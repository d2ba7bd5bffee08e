// Adding a finished picture file to the user's picture library.
//
// On this desktop the library is a folder (PictureLibrary::velmoraFolder():
// "Velmora" inside the user's pictures folder, where photo managers look).
// There is no permission prompt: the application may add pictures exactly
// when that folder exists or can be made and is writable.
//
// Conventions:
// - Errors: save() throws PhotosSaver::Failure and nothing else; its what()
//   is the user-facing description. authorize() never throws.
// - Threads: no state of its own; both operations may run on any thread at
//   the same time (the copy never overwrites a file, even when two saves race
//   for one name). They block the calling thread while the file is copied.
// - Ownership: the caller keeps the file it passes in; it is only read.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "core/CaptureInfo.h"

namespace velmora::PhotosSaver {

// Why a picture could not be added to the library.
class Failure : public std::exception {
public:
    enum class Kind { failed, denied };

    // The library refused the picture; `description` is the system's own
    // text for what went wrong.
    static Failure failed(std::string description);
    // The application cannot write to the library folder `folder` (as the
    // user is shown it) for `reason` (the system's text, in lower case).
    static Failure denied(std::string folder, std::string reason);

    Kind kind() const { return kind_; }
    // The system's description for `failed`; the reason for `denied`.
    const std::string& payload() const { return payload_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const Failure& a, const Failure& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    Failure(Kind kind, std::string payload, std::string message);

    Kind kind_;
    std::string payload_;
    std::string message_;
};

// Nothing when pictures may be added: the library folder exists or could be
// made just now, and it is writable. Otherwise the denial that names the
// folder and the reason.
std::optional<Failure> refusal();
// True when refusal() is nothing.
bool authorize();

// Copies the complete picture file `fileURL` into the library under its own
// file name, or under "name 2.ext", "name 3.ext", … when that is taken; an
// existing file is never replaced. The copy is written under a hidden name
// in the library folder and appears under its final name only when
// complete. Its file time is the time of saving, so that file managers
// list it as the newest picture; the capture date stays in the picture's
// own metadata, which photo managers read. `date` and `location` are
// accepted for the callers' sake and not stored separately.
// Returns the path of the copy. Throws refusal() when there is one and Failure::failed(system text) when the copy fails; nothing
// is left behind under a visible name then.
std::filesystem::path save(const std::filesystem::path& fileURL, std::optional<TimePoint> date = std::nullopt,
                           std::optional<Location> location = std::nullopt);

}  // namespace velmora::PhotosSaver
