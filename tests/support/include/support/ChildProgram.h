// A program started by a test (velmora-cli above all): exact argument bytes,
// no shell; its standard output and error read apart, together or written to
// a file; its end waited for. The one way the tests start velmora-cli.
//
// Exit convention everywhere: the exit status, or 128 + the signal that ended
// the program (as a shell reports it); 127 when it could not be started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::support {

struct ChildOptions {
    // Where standard error goes: a pipe of its own (`err`), the pipe of
    // standard output (`out`), or `file`.
    enum class Errors { apart, withOutput, toFile };
    Errors errors = Errors::apart;
    // Standard output goes to `file` too instead of a pipe.
    bool outputToFile = false;
    std::filesystem::path file;
    // Runs in the child just before the program starts (async-signal-safe
    // calls only); false ends the child with status 126.
    std::function<bool()> inChild;

    // Standard error with standard output, in `out`.
    static ChildOptions errorsWithOutput() {
        ChildOptions options;
        options.errors = Errors::withOutput;
        return options;
    }
    // Standard error to `file`; standard output with both as well when
    // `output` says so.
    static ChildOptions errorsTo(const std::filesystem::path& file, bool output = false) {
        ChildOptions options;
        options.errors = Errors::toFile;
        options.outputToFile = output;
        options.file = file;
        return options;
    }
};

class ChildProgram {
public:
    // Starts `program` with `args`. The test's blocked or ignored signals do
    // not reach it.
    ChildProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const ChildOptions& options = {});
    // A program still running is killed and waited for.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const;

    // Reads until standard error holds `text`; false when it closed first.
    bool waitForError(const std::string& text);
    // The next line of standard output with its newline; what is left
    // without one at its end; empty once all is read.
    std::string line();
    // All of standard output not yet taken by line(), read to its end.
    std::string rest();
    // Closes the reading end of standard output (as `| head -1` does once it
    // has its line).
    void closeOutput();

    // Reads everything, then waits for the end (see the exit convention).
    int wait();
    // The same, killing the program when it runs longer than `limit`.
    int wait(std::chrono::milliseconds limit);

    std::string out;
    std::string err;

private:
    bool pump(int timeoutMs = -1);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::size_t lineAt_ = 0;
    int status_ = -1;
    bool waited_ = false;
};

struct Finished {
    int status = -1;
    std::string out;  // standard output, with standard error unless apart
    std::string err;
};

// Starts `program` and reads it to its end. `whileRunning` is called once it
// has started, before its output is read.
Finished runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ChildOptions& options = ChildOptions::errorsWithOutput(),
                    const std::function<void()>& whileRunning = {});

// A command line run by /bin/sh, standard error with standard output.
Finished runShell(const std::string& command);

}  // namespace velmora::support
