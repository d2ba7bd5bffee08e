#include "cli/Journal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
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

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::string> fromBase64(std::string_view text) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const char* at = std::strchr(base64Alphabet, c);
        if (!at || c == '\0') return std::nullopt;
        buffer = (buffer << 6) | std::uint32_t(at - base64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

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

std::optional<JournalEntry> parseEntry(const std::string& line) {
    const Json j = Json::parse(line, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    try {
        JournalEntry e;
        auto source = getName(j, "source");
        auto output = getName(j, "output");
        if (!source || !output || source->empty() || output->empty()) return std::nullopt;
        e.source = std::move(*source);
        e.output = std::move(*output);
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
        return e;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string errnoText(int error) { return std::strerror(error); }

}  // namespace

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{std::uint64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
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
    j["sourceBytes"] = e.sourceStamp.bytes;
    j["sourceModified"] = e.sourceStamp.modifiedNs;
    j["inputSize"] = {{"width", e.inputSize.width}, {"height", e.inputSize.height}};
    j["hasAlpha"] = e.hasAlpha;
    j["settings"] = e.settings;
    j["engine"] = std::string(rawValue(e.engine));
    putJournalName(j, "output", e.output);
    j["outputBytes"] = e.outputBytes;
    j["engineNote"] = e.engineNote;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

JournalContents readJournal(const std::string& path) {
    JournalContents contents;
    std::ifstream in(path, std::ios::binary);
    if (!in) return contents;
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < all.size();) {
        const auto end = all.find('\n', at);
        const bool whole = end != std::string::npos;
        const std::string line = all.substr(at, whole ? end - at : std::string::npos);
        at = whole ? end + 1 : all.size();
        ++lineNumber;
        if (line.empty()) continue;
        // A last line without its newline was cut short while it was written.
        auto entry = whole ? parseEntry(line) : std::nullopt;
        if (entry) {
            contents.entries.push_back(std::move(*entry));
        } else {
            if (contents.damagedLines++ == 0) contents.firstDamagedLine = lineNumber;
        }
    }
    return contents;
}

JournalWriter::~JournalWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void JournalWriter::append(const JournalEntry& entry) {
    auto fail = [&](const char* what, int error) {
        throw std::runtime_error("the journal \u201C" + path_ + "\u201D could not be " + what + ": " + errnoText(error));
    };
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) fail("opened", errno);
    }
    while (::flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) fail("locked", errno);
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    } unlock{fd_};

    std::string line = journalLine(entry) + "\n";
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail("read", errno);
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) != 1) fail("read", errno);
    if (last != '\n') line.insert(line.begin(), '\n');

    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("written", n < 0 ? errno : EIO);
        done += std::size_t(n);
    }
    if (::fdatasync(fd_) != 0) fail("written", errno);
}

}  // namespace velmora::cli
