#include "cli/Journal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/JsonRecords.h"
#include "cli/StableHash.h"
#include "cli/Utf8.h"

namespace velmora::cli {

namespace {

using Json = nlohmann::ordered_json;

// The journal is dumped strictly, so the text itself is stored with its bad
// bytes replaced (the records leave that to their dump).
void putJournalName(Json& j, const std::string& key, const std::string& name) {
    if (isUtf8(name)) {
        j[key] = name;
        return;
    }
    j[key] = Json::parse(Json(name).dump(-1, ' ', false, Json::error_handler_t::replace));
    j[key + "_bytes"] = base64(name);
}

std::optional<std::string> getName(const Json& j, const std::string& key) {
    if (auto raw = j.find(key + "_bytes"); raw != j.end()) {
        if (!raw->is_string()) return std::nullopt;
        return fromBase64(raw->get<std::string>());
    }
    auto text = j.find(key);
    if (text == j.end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
}

std::optional<JournalEntry> parseEntry(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    try {
        JournalEntry e;
        auto source = getName(j, "source");
        auto output = getName(j, "output");
        if (!source || !output || source->empty() || output->empty()) return std::nullopt;
        e.source = std::move(*source);
        e.output = std::move(*output);
        if (j.contains("input")) {
            auto input = getName(j, "input");
            if (!input) return std::nullopt;
            e.input = std::move(*input);
        }
        e.sourceStamp.bytes = j.at("sourceBytes").get<std::uint64_t>();
        e.sourceStamp.modifiedNs = j.at("sourceModified").get<std::int64_t>();
        e.inputSize.width = j.at("inputSize").at("width").get<std::int64_t>();
        e.inputSize.height = j.at("inputSize").at("height").get<std::int64_t>();
        // Journals written before it was recorded hold opaque pictures only
        // as far as they know.
        if (auto alpha = j.find("hasAlpha"); alpha != j.end() && alpha->is_boolean()) e.hasAlpha = *alpha;
        e.settings = j.at("settings").get<std::string>();
        auto engine = engineKindFromRaw(j.at("engine").get<std::string>());
        if (!engine) return std::nullopt;
        e.engine = *engine;
        e.outputBytes = j.at("outputBytes").get<std::uint64_t>();
        if (auto note = j.find("engineNote"); note != j.end() && note->is_string()) e.engineNote = *note;
        if (auto inode = j.find("outputInode"); inode != j.end()) e.outputInode = inode->get<std::uint64_t>();
        if (auto time = j.find("outputModified"); time != j.end()) e.outputModifiedNs = time->get<std::int64_t>();
        return e;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

struct Claim {
    std::string input;
    std::string source;
    std::string by;
};

std::optional<Claim> parseClaim(const Json& j) {
    if (!j.is_object() || !j.contains("claim")) return std::nullopt;
    auto source = getName(j, "claim");
    auto input = getName(j, "input");
    auto by = j.find("by");
    if (!source || !input || by == j.end() || !by->is_string()) return std::nullopt;
    return Claim{*input, *source, by->get<std::string>()};
}

std::string errnoText(int error) { return std::strerror(error); }

// Why the journal was not opened: a system error, or a file not to trust.
struct Refused {
    int error = 0;            // errno, 0 when `reason` says it
    std::string reason;
    std::string text() const { return error ? errnoText(error) : reason; }
};

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

std::pair<std::string, std::string> folderAndName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Opens the journal for reading and appending. Missing: ENOENT unless
// `create`, when it is made exclusively (never through a link) and the folder
// is synced so that the new name survives a crash.
int openTrusted(const std::string& path, bool create, bool write = true) {
    const auto [folderPath, name] = folderAndName(path);
    Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) throw Refused{errno, {}};
    const int flags = (write ? O_RDWR | O_APPEND : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Descriptor fd(::openat(folder.fd, name.c_str(), flags));
        if (fd.fd < 0 && errno == ENOENT && create) {
            fd.fd = ::openat(folder.fd, name.c_str(), flags | O_CREAT | O_EXCL, 0644);
            if (fd.fd < 0 && errno == EEXIST) continue;  // another run made it first
            if (fd.fd < 0) throw Refused{errno, {}};
            ::fsync(folder.fd);
            ::fcntl(fd.fd, F_SETFL, O_APPEND);
            return fd.release();
        }
        if (fd.fd < 0) {
            // O_NOFOLLOW refuses a link at the name with ELOOP.
            if (errno == ELOOP) throw Refused{0, "it is a symbolic link"};
            if (errno == EISDIR) throw Refused{0, "it is not a regular file"};
            throw Refused{errno, {}};
        }
        struct stat st {};
        if (::fstat(fd.fd, &st) != 0) throw Refused{errno, {}};
        if (!S_ISREG(st.st_mode)) throw Refused{0, "it is not a regular file"};
        if (st.st_uid != ::geteuid()) throw Refused{0, "it belongs to another user"};
        if (st.st_nlink != 1) throw Refused{0, "it has other names (hard links)"};
        ::fcntl(fd.fd, F_SETFL, write ? O_APPEND : 0);
        return fd.release();
    }
    throw Refused{EEXIST, {}};
}

// Another process may hold the lock for a while (a write, a claim); one that
// keeps it is not waited for without end.
bool lockWithin(int fd, int operation) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        ::usleep(10000);
    }
}

struct Unlock {
    int fd;
    ~Unlock() { ::flock(fd, LOCK_UN); }
};

// Reads the lines from `from` in blocks: onLine gets each whole line (empty
// when it was longer than the cap, with tooLong set). Returns the offset just
// past the last whole line and the length of what follows it. Throws the
// errno of a failed read.
struct Scanned {
    std::uint64_t wholeEnd = 0;
    std::uint64_t tail = 0;
};
Scanned scanLines(int fd, std::uint64_t from,
                  const std::function<void(const std::string&, bool, std::uint64_t)>& onLine) {
    std::vector<char> buffer(64 * 1024);
    std::string line;
    bool tooLong = false;
    std::uint64_t at = from, wholeEnd = from;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw errno;
        if (n == 0) break;
        const char* p = buffer.data();
        const char* const end = p + n;
        while (p < end) {
            const auto* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            const std::size_t length = std::size_t((newline ? newline : end) - p);
            if (!tooLong) {
                if (line.size() + length > longestJournalLine) {
                    tooLong = true;
                    line.clear();
                } else {
                    line.append(p, length);
                }
            }
            if (!newline) break;
            p = newline + 1;
            wholeEnd = at + std::uint64_t(p - buffer.data());
            onLine(line, tooLong, wholeEnd);
            line.clear();
            tooLong = false;
        }
        at += std::uint64_t(n);
    }
    return {wholeEnd, at - wholeEnd};
}

// Cuts a last line without its newline off the journal (the lock is held).
void removeCutShortLine(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw errno;
    std::uint64_t end = std::uint64_t(st.st_size);
    char last = '\n';
    if (end > 0 && ::pread(fd, &last, 1, off_t(end - 1)) != 1) throw errno;
    if (last == '\n') return;
    std::vector<char> buffer(64 * 1024);
    while (end > 0) {
        const std::uint64_t start = end > buffer.size() ? end - buffer.size() : 0;
        const ssize_t n = ::pread(fd, buffer.data(), std::size_t(end - start), off_t(start));
        if (n < 0 && errno == EINTR) continue;
        if (n != ssize_t(end - start)) throw n < 0 ? errno : EIO;
        const auto* newline = static_cast<const char*>(::memrchr(buffer.data(), '\n', std::size_t(n)));
        if (newline) {
            end = start + std::uint64_t(newline - buffer.data()) + 1;
            break;
        }
        end = start;
    }
    if (::ftruncate(fd, off_t(end)) != 0 || ::fdatasync(fd) != 0) throw errno;
}

std::string hostName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// When the process started, in clock ticks since boot; empty when it is gone.
std::string processStart(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    return {};
}

// A run names itself in its claims as host:pid:start.
std::string ownerName() { return hostName() + ":" + std::to_string(::getpid()) + ":" + processStart(::getpid()); }

// Whether the run that made a claim still runs. Only known for runs on this
// host: a claim from another host counts only when it was made after this
// run read the journal.
bool stillRunning(const std::string& owner) {
    const auto last = owner.rfind(':');
    const auto middle = last == std::string::npos || last == 0 ? std::string::npos : owner.rfind(':', last - 1);
    if (middle == std::string::npos || owner.substr(0, middle) != hostName()) return false;
    try {
        const long pid = std::stol(owner.substr(middle + 1, last - middle - 1));
        const std::string start = owner.substr(last + 1);
        return pid > 0 && !start.empty() && processStart(pid) == start;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{std::uint64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<CopyIdentity> copyIdentityOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return CopyIdentity{{std::uint64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec},
                        std::uint64_t(st.st_ino)};
}

std::string settingsDigest(const EnhanceSettings& s, EngineKind engine, ExportFormat written) {
    char text[256];
    std::snprintf(text, sizeof text, "scale=%d;denoise=%.17g;sharpen=%.17g;auto=%d;strength=%.17g;engine=%s;format=%s;quality=%.17g",
                  int(intValue(s.factor)), s.denoise, s.sharpen, s.autoEnhance ? 1 : 0, s.autoStrength,
                  std::string(rawValue(engine)).c_str(), std::string(rawValue(written)).c_str(), s.quality);
    // AI detail below 1 on the model path joins the text; otherwise the
    // digest is the one journals written before the setting existed hold.
    std::string described = text;
    if (engine == EngineKind::superResolution && s.aiDetail != 1.0) {
        std::snprintf(text, sizeof text, ";detail=%.17g", s.aiDetail);
        described += text;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, stableHash(described));
    return hex;
}

std::string journalLine(const JournalEntry& e) {
    Json j;
    putJournalName(j, "source", e.source);
    if (!e.input.empty()) putJournalName(j, "input", e.input);
    j["sourceBytes"] = e.sourceStamp.bytes;
    j["sourceModified"] = e.sourceStamp.modifiedNs;
    j["inputSize"] = {{"width", e.inputSize.width}, {"height", e.inputSize.height}};
    j["hasAlpha"] = e.hasAlpha;
    j["settings"] = e.settings;
    j["engine"] = std::string(rawValue(e.engine));
    putJournalName(j, "output", e.output);
    j["outputBytes"] = e.outputBytes;
    j["engineNote"] = e.engineNote;
    if (e.outputInode != 0) {
        j["outputInode"] = e.outputInode;
        j["outputModified"] = e.outputModifiedNs;
    }
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

JournalContents readJournal(const std::string& path) {
    JournalContents contents;
    auto fail = [&](const std::string& reason) {
        contents = {};
        contents.error = "the journal \u201C" + path + "\u201D cannot be read: " + reason;
        return contents;
    };
    Descriptor fd;
    try {
        fd.fd = openTrusted(path, false, false);
    } catch (const Refused& refused) {
        if (refused.error == ENOENT) return contents;
        return fail(refused.text());
    }
    if (!lockWithin(fd.fd, LOCK_SH)) return fail(errnoText(errno));
    Unlock unlock{fd.fd};
    std::size_t lineNumber = 0;
    auto damaged = [&] {
        if (contents.damagedLines++ == 0) contents.firstDamagedLine = lineNumber;
    };
    try {
        const auto scanned = scanLines(fd.fd, 0, [&](const std::string& line, bool tooLong, std::uint64_t) {
            ++lineNumber;
            if (tooLong) return damaged();
            if (line.empty()) return;
            const Json j = Json::parse(line, nullptr, false);
            if (auto entry = parseEntry(j)) contents.entries.push_back(std::move(*entry));
            else if (!parseClaim(j)) damaged();
        });
        contents.wholeBytes = scanned.wholeEnd;
        if (scanned.tail > 0) {
            // A last line without its newline was cut short while it was written.
            ++lineNumber;
            damaged();
            contents.cutShort = true;
        }
    } catch (int error) {
        return fail(errnoText(error));
    }
    return contents;
}

void mendJournal(const std::string& path) {
    try {
        Descriptor fd(openTrusted(path, false));
        if (!lockWithin(fd.fd, LOCK_EX)) return;
        Unlock unlock{fd.fd};
        removeCutShortLine(fd.fd);
    } catch (...) {
        // Left as it is: the next append tries again.
    }
}

JournalWriter::~JournalWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void JournalWriter::open() {
    if (fd_ >= 0) return;
    try {
        fd_ = openTrusted(path_, true);
    } catch (const Refused& refused) {
        throw std::runtime_error("the journal \u201C" + path_ + "\u201D could not be opened: " + refused.text());
    }
    owner_ = ownerName();
}

void JournalWriter::write(std::string line) {
    auto fail = [&](const char* what, int error) {
        throw std::runtime_error("the journal \u201C" + path_ + "\u201D could not be " + what + ": " + errnoText(error));
    };
    try {
        removeCutShortLine(fd_);
    } catch (int error) {
        fail("read", error);
    }
    line += "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("written", n < 0 ? errno : EIO);
        done += std::size_t(n);
    }
    if (::fdatasync(fd_) != 0) fail("written", errno);
}

void JournalWriter::append(const JournalEntry& entry) {
    open();
    if (!lockWithin(fd_, LOCK_EX))
        throw std::runtime_error("the journal \u201C" + path_ + "\u201D could not be locked: " + errnoText(errno));
    Unlock unlock{fd_};
    write(journalLine(entry));
}

bool JournalWriter::claim(const std::string& input, const std::string& source,
                          const std::function<bool(const JournalEntry&)>& done) {
    open();
    if (!lockWithin(fd_, LOCK_EX))
        throw std::runtime_error("the journal \u201C" + path_ + "\u201D could not be locked: " + errnoText(errno));
    Unlock unlock{fd_};
    // Every line since the last look is kept: later pictures may be named
    // in lines read while looking for this one.
    try {
        readUpTo_ = scanLines(fd_, readUpTo_, [&](const std::string& line, bool tooLong, std::uint64_t end) {
                        if (tooLong || line.empty()) return;
                        const Json j = Json::parse(line, nullptr, false);
                        // A claim older than this run counts while the run
                        // that made it still works (on this host).
                        if (auto c = parseClaim(j)) {
                            if (c->by != owner_ && (end > startBytes_ || stillRunning(c->by)))
                                claimedElsewhere_.insert(c->input + '\0' + c->source);
                        } else if (end > startBytes_) {
                            // Older entries are in the plan already.
                            if (auto e = parseEntry(j)) finishedElsewhere_.push_back(std::move(*e));
                        }
                    }).wholeEnd;
    } catch (int error) {
        throw std::runtime_error("the journal \u201C" + path_ + "\u201D cannot be read: " + errnoText(error));
    }
    bool taken = claimedElsewhere_.count(input + '\0' + source) > 0;
    for (const auto& e : finishedElsewhere_)
        if (!taken && e.source == source) taken = done(e);
    if (taken) return false;
    Json j;
    putJournalName(j, "claim", source);
    putJournalName(j, "input", input);
    j["by"] = owner_;
    write(j.dump(-1, ' ', false, Json::error_handler_t::replace));
    return true;
}

}  // namespace velmora::cli
