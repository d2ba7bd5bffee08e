// velmora-cli stopped by signals at several moments of a batch: while a
// picture is read, while its copy is being written, twice in a row. Each
// run ends promptly with 128 + the signal, and the output folder then holds
// only complete pictures under visible names and no hidden file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vips/vips8>

#include "support/FileSystemFaults.h"
#include "CliChild.h"
#include "imaging/Imaging.h"
#include "support/FolderWatch.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using velmora::clitest::CliChild;
using velmora::support::FolderWatch;

namespace {

class CliSignals : public ::testing::Test {
protected:
    void SetUp() override {
        velmora::Imaging::initialize();
        dir_ = folder_.path();
        fs::create_directories(dir_ / "in");
        setenv("VELMORA_MODEL_DIR", (dir_ / "models").c_str(), 1);
        // Noise makes large files, so that writing them takes a while.
        using vips::VImage;
        VImage n = VImage::gaussnoise(1200, 900, VImage::option()->set("mean", 128.0)->set("sigma", 60.0));
        VImage rgb = n.bandjoin(n.rot180()).bandjoin(n.flip(VIPS_DIRECTION_VERTICAL)).cast(VIPS_FORMAT_UCHAR);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) rgb.jpegsave((dir_ / "in" / name).c_str());
    }

    velmora::support::TempFolder folder_{"velmora-cli-signals"};
    fs::path dir_;
};

// Every visible file decodes whole; no hidden file is left but the run
// journal.
void expectOnlyCompletePictures(const fs::path& folder) {
    auto entries = velmora::faults::listing(folder);
    entries.erase(".velmora-journal.jsonl");
    for (const auto& [name, fingerprint] : entries) EXPECT_FALSE(name.starts_with(".")) << ::testing::PrintToString(entries);
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() == ".velmora-journal.jsonl") continue;
        SCOPED_TRACE(entry.path().string());
        try {
            auto picture = vips::VImage::new_from_file(entry.path().c_str(),
                                                       vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
            EXPECT_EQ(picture.width(), 2400);
            EXPECT_GT(picture.avg(), 0.0);
        } catch (const vips::VError& e) {
            ADD_FAILURE() << "incomplete: " << e.what();
        }
    }
}

}  // namespace

TEST_F(CliSignals, EveryTerminationSignalLeavesOnlyCompletePictures) {
    struct Case {
        const char* name;
        std::vector<int> signals;
        bool duringSave;  // else while the first picture is read
    };
    const Case cases[] = {
        {"Ctrl-C while reading", {SIGINT}, false},
        {"Ctrl-C while saving", {SIGINT}, true},
        {"SIGTERM while saving", {SIGTERM}, true},
        {"SIGHUP while reading", {SIGHUP}, false},
        {"SIGHUP while saving", {SIGHUP}, true},
        {"Ctrl-C twice while saving", {SIGINT, SIGINT}, true},
        {"Ctrl-C, then SIGTERM, while reading", {SIGINT, SIGTERM}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        FolderWatch watch(c.duringSave ? out : dir_ / "in", c.duringSave ? IN_CREATE : IN_OPEN);
        CliChild cli({"--json", "-o", out.string(), (dir_ / "in").string()});
        ASSERT_TRUE(watch.waitFor(c.duringSave ? ".vlm-" : "a.jpg"));
        for (int sig : c.signals) cli.signal(sig);
        const int status = cli.wait();
        // The program ends by the first signal, or at once by the second;
        // a batch that finished just before the signal came ends with 0.
        EXPECT_TRUE(status == 128 + c.signals.back() || status == 128 + c.signals.front() || status == 0)
            << status << "\n" << cli.err;
        expectOnlyCompletePictures(out);
    }
}

// `--json | head -1`: the reader goes after the first record; the program
// neither dies from SIGPIPE in the middle of a save nor leaves a file.
TEST_F(CliSignals, AReaderThatGoesAwayEndsNothingHalfWay) {
    const fs::path out = dir_ / "out";
    CliChild cli({"--json", "-o", out.string(), (dir_ / "in").string()});
    cli.closeOutput();
    EXPECT_EQ(cli.wait(), 0) << cli.err;
    expectOnlyCompletePictures(out);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3 + 1);  // and the journal
}

// HEIC's encoder cannot be stopped once it runs: the program still ends
// within moments of the signal, leaving the encoder's thread to the end of
// the process, and leaves no file.
TEST_F(CliSignals, ASignalDuringTheHeicEncodeEndsTheRunAtOnce) {
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    FolderWatch watch(out, IN_CREATE);
    CliChild cli({"-f", "heic", "-s", "4", "-o", out.string(), (dir_ / "in" / "a.jpg").string()});
    ASSERT_TRUE(watch.waitFor(".vlm-"));
    // The hidden file is made just before the encoder starts (17 megapixels
    // of noise: many seconds of its work).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto signalled = std::chrono::steady_clock::now();
    cli.signal(SIGTERM);
    const int status = cli.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(status, 128 + SIGTERM) << cli.err;
    EXPECT_LT(seconds, 2.0) << "the run waited for the encoder";
    auto entries = velmora::faults::listing(out);
    entries.erase(".velmora-journal.jsonl");
    EXPECT_TRUE(entries.empty()) << ::testing::PrintToString(entries);
}

// The model download honours the first Ctrl-C: a source that sends its bytes
// slowly is left at once, and the model store holds nothing half-made.
TEST(CliDownloadSignal, TheFirstCtrlCStopsTheDownload) {
    const velmora::support::TempFolder folder("velmora-cli-download");
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::atomic<bool> served{false}, done{false};
    std::thread server([&] {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return;
        char request[4096];
        [[maybe_unused]] auto got = ::recv(client, request, sizeof request, 0);
        const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] auto sent = ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
        served = true;
        while (!done && ::send(client, "x", 1, MSG_NOSIGNAL) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(client);
    });
    setenv("VELMORA_MODEL_DIR", (folder.path() / "models").c_str(), 1);
    setenv("VELMORA_MODEL_SOURCE", ("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/model.tgz").c_str(), 1);
    CliChild child({"--download-model"});
    unsetenv("VELMORA_MODEL_SOURCE");
    for (int i = 0; i < 500 && !served; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(served);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sent = std::chrono::steady_clock::now();
    child.signal(SIGINT);
    const int status = child.wait();
    const auto waited = std::chrono::steady_clock::now() - sent;
    done = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    server.join();
    EXPECT_EQ(status, 128 + SIGINT) << child.out << child.err;
    EXPECT_LT(waited, std::chrono::seconds(5));
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder.path() / "models", ec), end; !ec && it != end; it.increment(ec))
        EXPECT_FALSE(it->is_regular_file()) << it->path();
}
