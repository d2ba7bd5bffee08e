// Shared helpers of the model store tests: a loopback HTTP server that serves
// the cached model package (whole, altered, cut off, …), a fixture with its own
// empty model store, and the model files as tar extracts them (the reference
// the installed files are compared with).
#pragma once

#include "superres/store/ModelPackage.h"
#include "superres/store/ModelStore.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::storetest {

namespace fs = std::filesystem;

using support::readFile;

using support::writeFile;

// The cached package, read once per process.
inline const std::string& packageBytes() {
    static const std::string bytes = [] {
        std::string data = readFile(VELMORA_MODEL_PACKAGE);
        if (data.size() != static_cast<std::size_t>(ModelPackage::packageBytes))
            throw std::runtime_error("the cached model package is missing or not the pinned one: " +
                                     std::string(VELMORA_MODEL_PACKAGE));
        return data;
    }();
    return bytes;
}

// The two model files as GNU tar extracts them from the cached package, once per process.
struct ReferenceFiles {
    std::string param;
    std::string bin;
};

inline const ReferenceFiles& referenceFiles() {
    static const ReferenceFiles files = [] {
        const support::TempFolder temp("velmora-reference");
        const fs::path& folder = temp.path();
        const std::string command = "tar -xzf '" + std::string(VELMORA_MODEL_PACKAGE) + "' -C '" +
                                    folder.string() + "' '" + std::string(ModelPackage::paramFile.entryName) +
                                    "' '" + std::string(ModelPackage::binFile.entryName) + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("tar failed: " + command);
        return ReferenceFiles{readFile(folder / ModelPackage::paramFile.entryName),
                              readFile(folder / ModelPackage::binFile.entryName)};
    }();
    return files;
}

// Puts the reference model files into a store, as a finished download leaves them.
inline void installReference(const ModelStore& store) {
    fs::create_directories(store.modelFolder());
    writeFile(store.paramPath(), referenceFiles().param);
    writeFile(store.binPath(), referenceFiles().bin);
}

// Everything in a folder, as names relative to it; empty when it does not exist.
inline std::vector<std::string> listTree(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    if (!fs::exists(folder, error)) return names;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error))
        names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A tiny HTTP/1.1 server on 127.0.0.1 with an ephemeral port. Each connection
// serves one request and is closed. Paths:
//   /package.tgz     the package
//   /slow.tgz        the package in 1 MiB pieces, about one second in all
//   /tampered.tgz    the package with one byte changed
//   /cut.tgz         announces the whole package, sends half, closes
//   /short.tgz       announces half the package, sends all of it
//   /oversize.tgz    announces one byte more than the package
//   /stall.tgz       sends 100 bytes, then nothing until the client leaves
//   /redirect        302 to /package.tgz
//   /redirect-ftp    302 to an ftp:// address
//   anything else    404
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket failed");
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the loopback server could not listen");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackServer() {
        stopping_ = true;
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (auto& connection : connections_) connection.join();
        ::close(listener_);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int requests() const { return requests_; }

private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, client] {
                serve(client);
                ::close(client);
            });
        }
    }

    bool sendAll(int client, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = ::send(client, data, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    bool sendHead(int client, const std::string& status, std::size_t contentLength,
                  const std::string& extra = {}) {
        const std::string head = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(contentLength) +
                                 "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n" + extra + "\r\n";
        return sendAll(client, head.data(), head.size());
    }

    // Waits until the client closes its end or the server stops.
    void waitForClient(int client) {
        char scratch[256];
        while (!stopping_) {
            pollfd waiting{client, POLLIN, 0};
            if (::poll(&waiting, 1, 20) > 0 && ::recv(client, scratch, sizeof scratch, 0) <= 0) return;
        }
    }

    void serve(int client) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        ++requests_;
        std::istringstream line(request);
        std::string method, path;
        line >> method >> path;
        static const std::string none;
        const bool servesPackage = path.ends_with(".tgz");
        const std::string& package = servesPackage ? packageBytes() : none;
        const std::size_t half = package.size() / 2;

        if (path == "/package.tgz") {
            if (sendHead(client, "200 OK", package.size())) sendAll(client, package.data(), package.size());
        } else if (path == "/slow.tgz") {
            if (!sendHead(client, "200 OK", package.size())) return;
            constexpr std::size_t piece = 1 << 20;
            for (std::size_t at = 0; at < package.size() && !stopping_; at += piece) {
                if (!sendAll(client, package.data() + at, std::min(piece, package.size() - at))) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else if (path == "/tampered.tgz") {
            std::string copy = package;
            copy[copy.size() / 3] ^= 0x01;
            if (sendHead(client, "200 OK", copy.size())) sendAll(client, copy.data(), copy.size());
        } else if (path == "/cut.tgz") {
            if (sendHead(client, "200 OK", package.size())) sendAll(client, package.data(), half);
        } else if (path == "/short.tgz") {
            if (sendHead(client, "200 OK", half)) sendAll(client, package.data(), package.size());
        } else if (path == "/oversize.tgz") {
            if (sendHead(client, "200 OK", package.size() + 1)) sendAll(client, package.data(), package.size());
        } else if (path == "/stall.tgz") {
            if (sendHead(client, "200 OK", package.size()) && sendAll(client, package.data(), 100))
                waitForClient(client);
        } else if (path == "/redirect") {
            sendHead(client, "302 Found", 0, "Location: /package.tgz\r\n");
        } else if (path == "/redirect-ftp") {
            sendHead(client, "302 Found", 0, "Location: ftp://127.0.0.1/package.tgz\r\n");
        } else {  // 404
            const std::string body = "not here";
            if (sendHead(client, "404 Not Found", body.size())) sendAll(client, body.data(), body.size());
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh, empty model store in its own temporary folder, made the standard
// store through VELMORA_MODEL_DIR, with proxies out of the way of loopback.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = folder_.path();
        storeFolder_ = root_ / "models";
        env_.push_back(std::make_unique<ScopedEnv>("VELMORA_MODEL_DIR", storeFolder_.string()));
        env_.push_back(std::make_unique<ScopedEnv>("VELMORA_MODEL_SOURCE", std::nullopt));
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            env_.push_back(std::make_unique<ScopedEnv>(proxy, std::nullopt));
    }

    void TearDown() override {
        while (!env_.empty()) env_.pop_back();  // restore in reverse order
    }

    ModelStore store() const { return ModelStore(storeFolder_); }
    void useSource(const std::string& source) {
        env_.push_back(std::make_unique<ScopedEnv>("VELMORA_MODEL_SOURCE", source));
    }
    // The installed files hold exactly the model files from the package.
    void expectInstalledModel() const {
        EXPECT_TRUE(store().isInstalled());
        EXPECT_TRUE(readFile(store().paramPath()) == referenceFiles().param);
        EXPECT_TRUE(readFile(store().binPath()) == referenceFiles().bin);
        const std::string folder(ModelPackage::installFolderName);
        EXPECT_EQ(listTree(storeFolder_),
                  (std::vector<std::string>{folder, folder + "/" + std::string(ModelPackage::binFile.fileName),
                                            folder + "/" + std::string(ModelPackage::paramFile.fileName)}));
    }

    support::TempFolder folder_{"velmora-store-test"};
    fs::path root_;
    fs::path storeFolder_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace velmora::storetest
