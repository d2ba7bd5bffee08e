// The model store: the folder on this computer where the downloaded
// super-resolution model lives.
//
// Folder: $VELMORA_MODEL_DIR when set and not empty; else
// $XDG_DATA_HOME/velmora/models when XDG_DATA_HOME is an absolute path; else
// ~/.local/share/velmora/models. The environment is read each time
// standard() is called.
//
// Layout: <folder>/<ModelPackage::installFolderName>/ holds the two model
// files. That install folder only ever appears whole: a download builds it in
// a temporary folder of the store and renames it into place (ModelDownload).
//
// Integrity: isInstalled() requires both files to be regular files of the
// pinned sizes whose SHA-256 matches the pins. The hash verdict is remembered
// per file identity (device, inode, size, modification and change times), so
// after the first check a call costs two stat() calls; a file that is
// replaced or edited is hashed again.
//
// Threads: every member is const and may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

class ModelStore {
public:
    explicit ModelStore(std::filesystem::path folder);

    // The store of this user, from the environment as it is now.
    static ModelStore standard();
    // The folder standard() uses; empty when no home folder can be found.
    static std::filesystem::path standardFolder();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path modelFolder() const;
    std::filesystem::path paramPath() const;
    std::filesystem::path binPath() const;

    // Both model files are present, whole and unaltered.
    bool isInstalled() const;

    // The install folder is there but its files are not the pinned ones (cut
    // short, altered or missing): a damaged model, to be downloaded again.
    bool isDamaged() const;

    // The two model files as read once into memory and checked there: the
    // bytes that matched their pins are the bytes handed on, so a file
    // changed between the check and the loading cannot slip through.
    // Nothing when either is missing or does not match.
    struct VerifiedFiles {
        std::string param;
        std::string bin;
    };
    std::optional<VerifiedFiles> readVerified() const;

private:
    std::filesystem::path folder_;
};

}  // namespace velmora
