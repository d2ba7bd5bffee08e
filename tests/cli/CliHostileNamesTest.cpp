// velmora-cli with names and files a hostile or merely old folder holds:
// names that are not UTF-8 or carry control characters, random bytes, and
// inputs that are FIFOs or devices. It never aborts or hangs, every line of
// --json parses, and the terminal never sees a raw control character.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <vips/vips8>

#include "CliChild.h"
#include "support/JsonLines.h"
#include "cli/CliOptions.h"
#include "cli/JsonRecords.h"
#include "cli/TerminalText.h"
#include "cli/Utf8.h"
#include "imaging/Imaging.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using velmora::clitest::CliChild;

namespace {


// The bytes a record names under key: the raw bytes when given, else the text.
std::string nameIn(const nlohmann::json& record, const std::string& key) {
    if (record.contains(key + "_bytes")) return velmora::cli::fromBase64(record[key + "_bytes"].get<std::string>()).value_or("");
    return record.value(key, std::string());
}

class CliHostileNames : public ::testing::Test {
protected:
    void SetUp() override {
        velmora::Imaging::initialize();
        dir_ = folder_.path();
        fs::create_directories(dir_ / "in");
        out_ = dir_ / "out";
        setenv("VELMORA_MODEL_DIR", (dir_ / "models").c_str(), 1);
        vips::VImage xy = vips::VImage::xyz(24, 16);
        (xy[0] * 10).bandjoin(xy[1] * 15).bandjoin(xy[0] * 0 + 90).cast(VIPS_FORMAT_UCHAR).jpegsave(picture().c_str());
    }

    fs::path picture() const { return dir_ / "picture.jpg"; }
    fs::path copyAs(const std::string& name) const {
        const fs::path path = dir_ / "in" / name;
        fs::copy_file(picture(), path);
        return path;
    }

    velmora::support::TempFolder folder_{"velmora-cli-names"};
    fs::path dir_;
    fs::path out_;
};

}  // namespace

TEST(CliNameText, TerminalTextEscapesControlsAndStrayBytes) {
    using velmora::cli::terminalText;
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.jpg", "plain name.jpg"},
        {"caf\u00E9 \u5199\u771F.jpg", "caf\u00E9 \u5199\u771F.jpg"},
        {"\x1B[31mred.jpg", "\\x1B[31mred.jpg"},
        {"line\nbreak\r\t.jpg", "line\\x0Abreak\\x0D\\x09.jpg"},
        {"caf\xE9.jpg", "caf\\xE9.jpg"},
        {"csi\xC2\x9B" "2J", "csi\\xC2\\x9B2J"},
        {"del\x7F", "del\\x7F"},
        {"back\\x41", "back\\\\x41"},
        {"overlong\xC0\xAF", "overlong\\xC0\\xAF"},
        // Bidirectional controls would show "gpj.exe" as "exe.jpg".
        {"photo\u202Egpj.exe", "photo\\xE2\\x80\\xAEgpj.exe"},
        {"a\u2066b\u2069\u200F\u061C", "a\\xE2\\x81\\xA6b\\xE2\\x81\\xA9\\xE2\\x80\\x8F\\xD8\\x9C"},
        {"\u2010dash\u2030", "\u2010dash\u2030"},  // neighbours stay
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(terminalText(raw), shown);
}

TEST(CliNameText, NamesThatAreNotUtf8KeepTheirBytesInJson) {
    using namespace velmora::cli;
    EXPECT_TRUE(isUtf8("caf\u00E9 \U0001F600"));
    for (std::string bad : {"caf\xE9", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "cut\xE5\x86"})
        EXPECT_FALSE(isUtf8(bad)) << base64(bad);
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foobar"), "Zm9vYmFy");

    nlohmann::ordered_json record;
    putName(record, "input", "/in/caf\xE9.jpg");
    putName(record, "output", "/out/plain.jpg");
    const auto parsed = nlohmann::json::parse(jsonLine(record));
    EXPECT_EQ(parsed["input"], "/in/caf\uFFFD.jpg");
    EXPECT_EQ(velmora::cli::fromBase64(parsed["input_bytes"].get<std::string>()), "/in/caf\xE9.jpg");
    EXPECT_EQ(parsed["output"], "/out/plain.jpg");
    EXPECT_FALSE(parsed.contains("output_bytes"));
}

// A Latin-1 name from an old camera card: saved, and its record is written
// (the JSON library used to throw and the program aborted after the save).
TEST_F(CliHostileNames, ALatin1NameGetsItsRecordAndTheBatchGoesOn) {
    const auto latin1 = copyAs("caf\xE9.jpg");
    const auto plain = copyAs("plain.jpg");
    CliChild cli({"--json", "-o", out_.string(), latin1.string(), plain.string()});
    ASSERT_EQ(cli.wait(), 0) << cli.err;
    const auto records = velmora::support::pictureRecords(cli.out);
    ASSERT_EQ(records.size(), 2u) << cli.out;
    EXPECT_EQ(nameIn(records[0], "input"), latin1.string());
    EXPECT_EQ(records[0]["input"], (dir_ / "in" / "caf\uFFFD.jpg").string());
    EXPECT_EQ(nameIn(records[0], "output"), (out_ / "caf\xE9-enhanced-2x.jpg").string());
    EXPECT_TRUE(fs::exists(out_ / "caf\xE9-enhanced-2x.jpg"));
    EXPECT_EQ(nameIn(records[1], "output"), (out_ / "plain-enhanced-2x.jpg").string());
}

TEST_F(CliHostileNames, TheTerminalNeverSeesARawControlCharacter) {
    const auto tricky = copyAs("\x1B]0;owned\x07\x1B[2J.jpg");
    const auto broken = dir_ / "in" / "\x1B[31mbroken.jpg";
    std::ofstream(broken) << "not a picture";
    CliChild cli({"-o", out_.string(), tricky.string(), broken.string()});
    EXPECT_EQ(cli.wait(), 1) << cli.err;
    EXPECT_NE(cli.out.find("\\x1B]0;owned\\x07\\x1B[2J.jpg \u2192 "), std::string::npos) << cli.out;
    EXPECT_NE(cli.err.find("\\x1B[31mbroken.jpg"), std::string::npos) << cli.err;
    EXPECT_EQ((cli.out + cli.err).find('\x1B'), std::string::npos);
    EXPECT_EQ((cli.out + cli.err).find('\x07'), std::string::npos);
}

// A FIFO, a socket's stand-in device and a folder named like a picture: each
// is refused unopened (a FIFO used to block the program for good).
TEST_F(CliHostileNames, SpecialFilesAreRefusedUnopened) {
    const fs::path fifo = dir_ / "in" / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto good = copyAs("good.jpg");
    CliChild cli({"--json", "-o", out_.string(), fifo.string(), "/dev/null", good.string()});
    EXPECT_EQ(cli.wait(), 1) << cli.err;
    const auto records = velmora::support::pictureRecords(cli.out);
    ASSERT_EQ(records.size(), 3u) << cli.out;
    EXPECT_EQ(records[0]["error"], "\u201Cpipe.jpg\u201D is not a picture file.");
    EXPECT_EQ(records[1]["error"], "\u201Cnull\u201D is not a picture file.");
    EXPECT_EQ(records[2]["output"], (out_ / "good-enhanced-2x.jpg").string());
}

// Names of random bytes (every byte but '/' and NUL), some of them
// pictures, some not: the program never aborts, every line parses, every
// input has its record and each record names its input exactly.
TEST_F(CliHostileNames, RandomByteNamesNeverBreakTheJsonOutput) {
    std::mt19937 random(19);
    std::vector<std::string> args{"--json", "-o", out_.string(), "--"};
    std::set<std::string> inputs;
    while (inputs.size() < 32) {
        std::string name(std::size_t(1 + random() % 40), ' ');
        for (char& c : name) {
            do c = char(random() % 256);
            while (c == '/' || c == '\0');
        }
        if (name == "." || name == ".." || inputs.count((dir_ / "in" / name).string())) continue;
        const fs::path path = dir_ / "in" / name;
        if (inputs.size() % 4 == 3)
            std::ofstream(path) << "not a picture";
        else
            fs::copy_file(picture(), path);
        inputs.insert(path.string());
        args.push_back(path.string());
    }
    CliChild cli(args);
    const int status = cli.wait();
    EXPECT_EQ(status, 1) << cli.err;
    const auto records = velmora::support::pictureRecords(cli.out);
    ASSERT_EQ(records.size(), inputs.size());
    int saved = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(nameIn(records[i], "input"), args[4 + i]);
        if (records[i].contains("output")) {
            ++saved;
            EXPECT_TRUE(fs::exists(nameIn(records[i], "output"))) << records[i].dump();
        }
    }
    EXPECT_EQ(saved, 24);
}

// After the copy is renamed to its visible name, the folder itself is synced,
// so that a power cut right after "saved" cannot lose the new name. Watched
// with strace (-y shows the path behind each descriptor).
TEST_F(CliHostileNames, TheNewNameIsSyncedAfterTheRename) {
    const auto source = copyAs("synced.jpg");
    fs::create_directories(out_);
    const fs::path log = dir_ / "strace.log";
    const std::string command = "strace -f -y -qq -e trace=renameat2,link,rename,fsync -o '" + log.string() + "' " +
                                VELMORA_CLI + " -o '" + out_.string() + "' '" + source.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(velmora::support::runShell(command).status, 0);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string placed = (out_ / "synced-enhanced-2x.jpg").string();
    std::size_t rename = lines.size(), sync = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (rename == lines.size() && lines[i].find("\"" + placed + "\"") != std::string::npos &&
            lines[i].find(" = 0") != std::string::npos)
            rename = i;
        if (rename < i && lines[i].find("fsync(") != std::string::npos &&
            lines[i].find("<" + out_.string() + ">) = 0") != std::string::npos) {
            sync = i;
            break;
        }
    }
    EXPECT_LT(rename, lines.size()) << "no rename to " << placed;
    EXPECT_LT(sync, lines.size()) << "the folder was not synced after the rename";
}

// A name that begins with '-' is a picture after "--", and the help says so.
TEST_F(CliHostileNames, NamesBeginningWithADashFollowTwoDashes) {
    EXPECT_NE(velmora::cli::usageText().find("Everything after -- is an INPUT, also names that begin with '-'."),
              std::string::npos);
    copyAs("-dashed.jpg");
    const fs::path before = fs::current_path();
    fs::current_path(dir_ / "in");
    CliChild cli({"-o", out_.string(), "--", "-dashed.jpg"});
    const int status = cli.wait();
    fs::current_path(before);
    EXPECT_EQ(status, 0) << cli.err;
    EXPECT_TRUE(fs::exists(out_ / "-dashed-enhanced-2x.jpg"));
}
