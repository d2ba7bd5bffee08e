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
// The output folder may be shared with other local users, so the journal is
// opened relative to the folder's descriptor without following a link, and
// only a regular file of this user's with a single name is read or appended
// to (a FIFO, a device, a folder or another user's file is refused before
// anything waits on it). A new journal is made exclusively and the folder is
// synced after it. Lines are read in blocks with a cap on a line's length;
// a last line cut short by a process that died while writing it is reported
// once and then removed (mendJournal, or the next append).
//
// Lines that say a run has started on a picture ("claims") let two --resume
// runs on one folder share the work: each picture is claimed under the
// journal's lock before it is started, and a run leaves a picture that
// another run still at work has claimed.
//
// Conventions: reading never throws (a damaged line is counted and passed
// over; a journal that cannot be read gives its reason in `error`);
// appending throws std::runtime_error with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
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

// A saved copy's stamp and inode, without following a link at its name.
struct CopyIdentity {
    FileStamp stamp;
    std::uint64_t inode = 0;
};
std::optional<CopyIdentity> copyIdentityOf(const std::string& path);

struct JournalEntry {
    std::string source;           // path below the input folder ("2019/a.jpg")
    std::string input;            // the folder that was named, absolute; empty in old journals
    FileStamp sourceStamp;
    PixelSize inputSize;          // the picture's size after orientation
    bool hasAlpha = false;        // the picture has see-through parts
    std::string settings;         // settingsDigest() of the run
    EngineKind engine = EngineKind::none;  // the engine that enlarged it
    std::string output;           // the saved file, below the output folder
    std::uint64_t outputBytes = 0;
    std::string engineNote;
    // The saved file as it was left (0 in old journals): a file put in its
    // place later, even of the same size, is not the copy.
    std::uint64_t outputInode = 0;
    std::int64_t outputModifiedNs = 0;
    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// 16 hex digits over everything that shapes the saved file: scale, noise
// reduction, sharpening, automatic correction and its strength, the engine
// that enlarged the picture, the format written and its quality.
std::string settingsDigest(const EnhanceSettings& settings, EngineKind engine, ExportFormat written);

// A line longer than this is damage, whatever follows.
inline constexpr std::size_t longestJournalLine = 256 * 1024;

struct JournalContents {
    std::vector<JournalEntry> entries;
    std::size_t damagedLines = 0;     // lines that are cut short or not an entry
    std::size_t firstDamagedLine = 0; // 1-based; 0 when none
    bool cutShort = false;            // the last line has no newline
    std::uint64_t wholeBytes = 0;     // bytes up to the end of the last whole line
    // "the journal “…” cannot be read: …" when it could not be opened, is
    // not a file this user may trust, or failed to read; nothing else is set.
    std::string error;
};

// Every whole entry of the journal at path (in its folder); a missing
// journal is empty.
JournalContents readJournal(const std::string& path);

// Removes a last line cut short by a crash, under the journal's lock; does
// nothing when the journal is whole, missing or not to be trusted.
void mendJournal(const std::string& path);

// The line an entry is written as (without the newline).
std::string journalLine(const JournalEntry& entry);

class JournalWriter {
public:
    explicit JournalWriter(std::string path) : path_(std::move(path)) {}
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Opens the journal on first use. A line left cut short by a process that
    // died while writing is removed first, so that the new entry stays whole.
    void append(const JournalEntry& entry);

    // The journal was read up to `bytes` when the run began: claims after
    // that point are other runs' work in progress; claims before it only
    // while the run that made them still works (known on this host only).
    void readFrom(std::uint64_t bytes) { startBytes_ = bytes; }

    // Under the journal's lock: when another run finished (an entry for which
    // `done` is true) or claimed the picture since this run read the journal,
    // returns false; otherwise records this run's claim and returns true.
    bool claim(const std::string& input, const std::string& source,
               const std::function<bool(const JournalEntry&)>& done);

private:
    void open();
    void write(std::string line);

    std::string path_;
    int fd_ = -1;
    std::uint64_t readUpTo_ = 0;
    std::uint64_t startBytes_ = 0;
    std::set<std::string> claimedElsewhere_;        // input + '\0' + source
    std::vector<JournalEntry> finishedElsewhere_;   // entries read by claim()
    std::string owner_;  // this run, as its claims name it
};

}  // namespace velmora::cli
