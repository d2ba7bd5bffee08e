// The run journal: one JSON line per finished picture, in the output folder
// under journalFileName, so that a later run with --resume can skip what is
// done. Several processes (shards, machines sharing the folder) append to the
// same journal: each line goes out in one write under an exclusive lock
// (flock) on a descriptor opened with O_APPEND, and is flushed to the disk
// before the next picture starts.
//
// Names are file-system bytes: a name that is not UTF-8 is kept losslessly
// as base64 under the key + "_bytes", beside its text with the invalid bytes
// replaced.
//
// Conventions: reading never throws (a damaged line is counted and passed
// over); appending throws std::runtime_error with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/EngineKind.h"
#include "core/EnhanceSettings.h"
#include "core/ExportFormat.h"
#include "core/PixelSize.h"

namespace velmora::cli {

inline constexpr const char* journalFileName = ".velmora-journal.jsonl";

// What identifies a source file's content without reading it.
struct FileStamp {
    std::uint64_t bytes = 0;
    std::int64_t modifiedNs = 0;  // modification time, nanoseconds since the epoch
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Nothing when the path cannot be read or is not a regular file.
std::optional<FileStamp> stampOf(const std::string& path);

struct JournalEntry {
    std::string source;           // path below the input folder ("2019/a.jpg")
    FileStamp sourceStamp;
    PixelSize inputSize;          // the picture's size after orientation
    bool hasAlpha = false;        // the picture has see-through parts
    std::string settings;         // settingsDigest() of the run
    EngineKind engine = EngineKind::none;  // the engine that enlarged it
    std::string output;           // the saved file, below the output folder
    std::uint64_t outputBytes = 0;
    std::string engineNote;
    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// 16 hex digits over everything that shapes the saved file: scale, noise
// reduction, sharpening, automatic correction and its strength, the engine
// that enlarged the picture, the format written and its quality.
std::string settingsDigest(const EnhanceSettings& settings, EngineKind engine, ExportFormat written);

struct JournalContents {
    std::vector<JournalEntry> entries;
    std::size_t damagedLines = 0;     // lines that are cut short or not an entry
    std::size_t firstDamagedLine = 0; // 1-based; 0 when none
};

// Every whole entry of the journal at path; a missing journal is empty.
JournalContents readJournal(const std::string& path);

// The line an entry is written as (without the newline).
std::string journalLine(const JournalEntry& entry);

class JournalWriter {
public:
    explicit JournalWriter(std::string path) : path_(std::move(path)) {}
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Opens the journal on first use. A line left cut short by a process that
    // died while writing is ended first, so that the new entry stays whole.
    void append(const JournalEntry& entry);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace velmora::cli
