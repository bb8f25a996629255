// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "run_tool.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Runs programs in child processes inside a temporary directory, with an environment that points
// them at a simulated head of its own, and collects exit code and output through files. The calls
// mcpt and shell build an argument list and go through run, which waits for the program to end. In
// contrast, start returns at once, and its Running goes to finish later, which waits and reads the
// files. The destructor uses mcpt itself, so the directory must still exist when it stops the
// service.
extern char **environ;

namespace tool_test {

namespace {
const char *const IPC_NAMES[] = {"wrenfall_pan_lock", "wrenfall_tilt_lock"};
const char *const SHM_NAMES[] = {"wrenfall_pan_shmem", "wrenfall_tilt_shmem"};

// Compares at position 0 only, so an entry that merely holds MCPT_ in its value, such as a PATH,
// is kept.
bool steering(const std::string &entry)
{
    return entry.rfind("MCPT_", 0) == 0 || entry.rfind("LD_PRELOAD=", 0) == 0;
}
}  // namespace

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Scratch::Scratch()
{
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's, so it needs a
    // writable string.
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mcpt_tool_test_XXXXXX";
    const char *d = mkdtemp(&tmpl[0]);
    dir_ = d != nullptr ? d : "";
    // The process id keeps the IPC names of test processes that run at the same time apart.
    prefix_ = "mcpt_tool_test_" + std::to_string(getpid()) + "_";
}

Scratch::~Scratch()
{
    // The head service that a command started for this scratch's head ends with it.
    if (!dir_.empty())
        mcpt({"service", "stop"});
    // Named semaphores and shared memory outlive the processes that used them until they are
    // unlinked. A name that was never created only makes the call fail, which is ignored.
    for (const char *n : IPC_NAMES)
        sem_unlink(("/" + prefix_ + n).c_str());
    for (const char *n : SHM_NAMES)
        shm_unlink(("/" + prefix_ + n).c_str());
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (!dir_.empty() && std::system(cmd.c_str()) != 0) {
        // A leftover scratch directory is harmless.
    }
}

std::vector<std::string> Scratch::environment(const std::vector<std::string> &extra) const
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (!steering(*e))
            env.push_back(*e);
    env.push_back("MCPT_SIM_STATE=" + path("head.state"));
    env.push_back("MCPT_SIM_CLOCK=virtual");
    env.push_back("MCPT_SIM_IPC_PREFIX=" + prefix_);
    // An extra entry replaces an inherited one of the same name.
    for (const std::string &e : extra) {
        // The name keeps its '=', so PATH= does not match PATH_EXTRA=. Each extra entry must hold
        // a '=': without one the name is empty and matches every entry.
        std::string name = e.substr(0, e.find('=') + 1);
        for (auto it = env.begin(); it != env.end();)
            it = it->rfind(name, 0) == 0 ? env.erase(it) : it + 1;
        env.push_back(e);
    }
    return env;
}

namespace {
// The files are opened before chdir, so relative names would start from the caller's directory.
// execve searches no PATH, hence argv[0] must be a path.
pid_t spawn(const std::string &dir, const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &in, const std::string &out, const std::string &err)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd_in = open(in.c_str(), O_RDONLY);
        int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A child that cannot be set up ends with 126, one whose program cannot be executed with
        // 127. _exit skips the exit handlers and stdio buffers copied from the test process.
        if (fd_in < 0 || fd_out < 0 || fd_err < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        dup2(fd_in, 0);
        dup2(fd_out, 1);
        dup2(fd_err, 2);
        std::vector<char *> args, envp;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

int exit_code(pid_t pid)
{
    int status = 0;
    // The check of pid matters after a failed fork: waitpid(-1) would collect some other child.
    // Death by a signal also gives -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}
}  // namespace

Result Scratch::run(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                    const std::string &stdin_text) const
{
    Result r;
    std::string in = path("stdin"), out = path("stdout"), err = path("stderr");
    {
        // The block closes the file, so the text is on disk before the child opens it.
        std::ofstream f(in, std::ios::binary);
        f << stdin_text;
    }
    r.code = exit_code(spawn(dir_, argv, environment(extra_env), in, out, err));
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

Scratch::Running Scratch::start(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                                const std::string &name) const
{
    Running r;
    r.out_path = path(name + ".out");
    r.err_path = path(name + ".err");
    // The name keeps this output apart from the stdout and stderr files that each run overwrites,
    // so run can be used meanwhile.
    r.pid = spawn(dir_, argv, environment(extra_env), "/dev/null", r.out_path, r.err_path);
    return r;
}

bool Scratch::wait_for_err(const Running &r, const std::string &text, double timeout_s) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(r.err_path).find(text) != std::string::npos)
            return true;
        int status = 0;
        if (waitpid(r.pid, &status, WNOHANG) == r.pid)
            return false;  // ended (and reaped: finish then reports -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Result Scratch::finish(const Running &r, int signal) const
{
    if (signal != 0)
        kill(r.pid, signal);
    Result out;
    out.code = exit_code(r.pid);
    // Read only after the program has ended, so its output is complete.
    out.out = read_file(r.out_path);
    out.err = read_file(r.err_path);
    return out;
}

Result Scratch::shell(const std::string &line, const std::vector<std::string> &extra_env) const
{
    const std::string tool = MCPT_TOOL;
    const char *path = std::getenv("PATH");
    std::vector<std::string> env = {"PATH=" + tool.substr(0, tool.rfind('/')) + ":" +
                                    (path != nullptr ? path : "/usr/bin:/bin")};
    // Added after the PATH above, so a PATH in extra_env wins: environment applies the entries in
    // order.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return run({"/bin/sh", "-c", line}, env);
}

std::vector<std::string> quoted_commands(const std::string &text)
{
    std::vector<std::string> found;
    // In "'mcpt --sim stop pan' stops it" open is 0 and close is 20, which gives the 19 characters
    // between the quotes. An unclosed quote ends the search.
    for (size_t open = text.find("'mcpt "); open != std::string::npos; open = text.find("'mcpt ", open + 1)) {
        const size_t close = text.find('\'', open + 1);
        if (close == std::string::npos)
            break;
        found.push_back(text.substr(open + 1, close - open - 1));
        // Goes on behind the closing quote, so that it is not taken for an opening one.
        open = close;
    }
    return found;
}

Result Scratch::mcpt(const std::vector<std::string> &args, const std::string &stdin_text) const
{
    std::vector<std::string> argv = {MCPT_TOOL, "--sim"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {}, stdin_text);
}

}  // namespace tool_test
