// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Runs programs as a user would, in a scratch directory with a simulated head of its own.
#pragma once

#include <string>
#include <vector>

namespace tool_test {

struct Result {
    int code = -1;    // exit code, or -1 when the program did not exit normally
    std::string out;  // stdout
    std::string err;  // stderr
};

// A scratch directory, a head state file in it, and IPC names of its own; removed on destruction.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // The environment of a user's shell without the variables that steer mcpt and the simulated
    // head, plus the simulated head of this scratch (virtual clock) and `extra`.
    std::vector<std::string> environment(const std::vector<std::string> &extra = {}) const;

    // Runs argv (argv[0] a path) with that environment and stdin_text on stdin.
    Result run(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env = {},
               const std::string &stdin_text = "") const;
    // A command line as a user types it into /bin/sh, with the tool's folder first on the PATH.
    Result shell(const std::string &line, const std::vector<std::string> &extra_env = {}) const;
    // mcpt --sim ARGS.
    Result mcpt(const std::vector<std::string> &args, const std::string &stdin_text = "") const;

    // A program that runs while the test goes on, its output in files of the scratch directory.
    struct Running {
        int pid = -1;
        std::string out_path, err_path;
    };
    Running start(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                  const std::string &name) const;
    // Waits (real time, at most timeout_s) until the program's stderr holds text. False on timeout
    // or when the program ended first.
    bool wait_for_err(const Running &r, const std::string &text, double timeout_s = 60) const;
    // Sends the signal (0: none) and collects the program's exit code and output.
    Result finish(const Running &r, int signal = 0) const;

private:
    std::string dir_;
    std::string prefix_;
};

std::string read_file(const std::string &path);

// Every command that a text names in single quotes and that starts with "mcpt " (the hints the tool
// prints: "... 'mcpt --sim stop pan' stops it").
std::vector<std::string> quoted_commands(const std::string &text);

}  // namespace tool_test
