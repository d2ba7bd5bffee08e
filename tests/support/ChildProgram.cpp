/*
 * Runs a program as a child process and collects its output through pipes, or sends it to a file.
 * The constructor forks and starts the program; after that the waiting and reading methods are
 * loops around pump(), which appends whatever has arrived to out and err. Both pipes are served
 * together, so a child cannot get stuck on one stream while the caller waits for the other. The
 * exit status is fetched once and then kept, and runProgram covers the whole life of a child in
 * one call.
 */
#include "support/ChildProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

namespace velmora::support {

namespace {

// Follows the shell's convention: exit code 3 stays 3, while death by SIGKILL (9) becomes 137.
int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ChildProgram::ChildProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ChildOptions& options) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    // execv wants a null-terminated array of writable strings. The pointers lead into `all`, which
    // must not change from here on, and all of it is built before the fork because the child may
    // not allocate.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    const bool fileNeeded = options.outputToFile || options.errors == ChildOptions::Errors::toFile;
    // Close-on-exec keeps the original descriptors out of the started program; the copies made by
    // dup2 do not inherit the flag and stay open.
    const int file = fileNeeded ? ::open(options.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if ((!options.outputToFile && ::pipe2(out, O_CLOEXEC) != 0) ||
        (options.errors == ChildOptions::Errors::apart && ::pipe2(err, O_CLOEXEC) != 0)) {
        for (int fd : {out[0], out[1], err[0], err[1], file})
            if (fd >= 0) ::close(fd);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to exec.
        const int outTarget = options.outputToFile ? file : out[1];
        if (outTarget >= 0) ::dup2(outTarget, STDOUT_FILENO);
        switch (options.errors) {
        case ChildOptions::Errors::apart: ::dup2(err[1], STDERR_FILENO); break;
        // Copies stdout as already redirected above, so this has to come after that dup2.
        case ChildOptions::Errors::withOutput: ::dup2(STDOUT_FILENO, STDERR_FILENO); break;
        case ChildOptions::Errors::toFile:
            if (file >= 0) ::dup2(file, STDERR_FILENO);
            break;
        }
        sigset_t none;
        // Blocked and ignored signals survive exec, so the program would otherwise start with
        // whatever the test process had set.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
        // Runs with the streams already in place, so anything it writes to them is captured. _exit
        // leaves out the exit handlers and stdio buffers copied from the parent.
        if (options.inChild && !options.inChild()) ::_exit(126);
        ::execv(argv[0], argv.data());
        static const char notStarted[] = "the test could not start the program\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, notStarted, sizeof notStarted - 1);
        ::_exit(127);
    }
    // The parent must drop its write ends, or the pipes would never report their end and pump()
    // would never close them.
    for (int fd : {out[1], err[1], file})
        if (fd >= 0) ::close(fd);
    out_ = out[0];
    err_ = err[0];
    // A failed fork looks like a program that ended with 127, the code for a failed exec. Setting
    // waited_ keeps wait() from calling waitpid(-1), which would collect any child.
    if (pid_ < 0) {
        closeOutput();
        if (err_ >= 0) ::close(err_);
        err_ = -1;
        status_ = 127;
        waited_ = true;
    }
}

ChildProgram::~ChildProgram() {
    if (pid_ > 0 && !waited_) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child, so no zombie remains.
        wait();
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void ChildProgram::signal(int sig) const {
    // Once the child is reaped its pid may belong to another process.
    if (pid_ > 0 && !waited_) ::kill(pid_, sig);
}

bool ChildProgram::waitForError(const std::string& text) {
    // Searches all of err each time, so text that came earlier or was split between two reads is
    // found as well.
    while (err.find(text) == std::string::npos)
        if (!pump()) return false;
    return true;
}

std::string ChildProgram::line() {
    std::size_t end;
    // lineAt_ marks the first character not yet handed out. For "a\nbc" and then the end, the
    // calls return "a\n", "bc" and from then on an empty string.
    while ((end = out.find('\n', lineAt_)) == std::string::npos)
        if (out_ < 0 || !pump()) break;
    const std::size_t next = end == std::string::npos ? out.size() : end + 1;
    std::string text = out.substr(lineAt_, next - lineAt_);
    lineAt_ = next;
    return text;
}

std::string ChildProgram::rest() {
    while (out_ >= 0 && pump()) {
    }
    std::string text = out.substr(lineAt_);
    lineAt_ = out.size();
    return text;
}

void ChildProgram::closeOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

int ChildProgram::wait() {
    if (waited_) return status_;
    // Drains the pipes before waitpid, since a child blocked on a full pipe would never exit.
    while (pump()) {
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    status_ = exitCode(status);
    return status_;
}

int ChildProgram::wait(std::chrono::milliseconds limit) {
    if (waited_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Out of time: the child is killed and the plain wait() collects it, giving 137 if SIGKILL
        // is what ended it.
        if (left.count() <= 0) {
            ::kill(pid_, SIGKILL);
            return wait();
        }
        if (out_ >= 0 || err_ >= 0) {
            // Waits in slices of at most 100 ms, so the deadline is looked at regularly even when
            // the child is silent.
            pump(int(std::min<long long>(left.count(), 100)));
            continue;
        }
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            waited_ = true;
            status_ = exitCode(status);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Reads what is there from either pipe; false once both are closed.
bool ChildProgram::pump(int timeoutMs) {
    if (out_ < 0 && err_ < 0) return false;
    // poll skips negative descriptors, so a closed pipe can keep its place and index 0 stays out,
    // 1 stays err.
    std::array<pollfd, 2> fds{{{out_, POLLIN, 0}, {err_, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) return errno == EINTR;
    for (int i = 0; i < 2; ++i) {
        // A hang-up may arrive with bytes still in the pipe, so reading goes on until read returns
        // 0.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::array<char, 4096> buf{};
        const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
        if (n > 0) {
            (i == 0 ? out : err).append(buf.data(), std::size_t(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fds[i].fd);
            (i == 0 ? out_ : err_) = -1;
        }
    }
    return true;
}

Finished runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ChildOptions& options, const std::function<void()>& whileRunning) {
    ChildProgram child(program, args, options);
    // Nothing reads the pipes during this call, so a child that fills one stalls until the call
    // returns.
    if (whileRunning && child.pid() > 0) whileRunning();
    const int status = child.wait();
    return {status, std::move(child.out), std::move(child.err)};
}

Finished runShell(const std::string& command) { return runProgram("/bin/sh", {"-c", command}); }

}  // namespace velmora::support
