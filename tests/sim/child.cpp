// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

// Runs programs as child processes for tests and collects their output through files. spawn
// returns a Child with the pid and the two output paths; finish reaps that pid, and only then does
// read_file on those paths give the complete output. ChildTest makes the scratch folder and IPC
// prefix before each test and clears both away after it.
extern char **environ;

namespace simtest {

Child spawn(const std::string &program, const std::vector<std::string> &args,
            const std::map<std::string, std::string> &env, const std::string &dir, const std::string &tag)
{
    Child c;
    c.out_path = dir + "/" + tag + ".out";
    c.err_path = dir + "/" + tag + ".err";
    std::vector<std::string> vars;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (env.count(v.substr(0, v.find('='))) == 0)
            vars.push_back(v);
    }
    for (const auto &kv : env)
        if (!kv.second.empty())
            vars.push_back(kv.first + "=" + kv.second);
    // These arrays point into the strings of vars and all, so both vectors must be complete first:
    // growing one later could move its strings.
    std::vector<char *> envp, argv;
    for (std::string &v : vars)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string &a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    // Everything that allocates is done before the fork, so the child only opens files, redirects
    // and executes.
    c.pid = fork();
    if (c.pid == 0) {
        const int out = ::open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return c;
}

int finish(const Child &child, int timeout_s)
{
    // A failed fork leaves pid at -1, which waitpid would take as any child and kill as every
    // process it may signal.
    if (child.pid <= 0)
        return -1;
    int status = 0;
    // One poll each 10 ms: 120 seconds make 12000 polls.
    for (int i = 0; i < timeout_s * 100; ++i) {
        const pid_t r = waitpid(child.pid, &status, WNOHANG);
        if (r == child.pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
    return -1;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void ChildTest::SetUp()
{
    std::string tmpl = "/tmp/mcpt_sim_" + tag_ + "_XXXXXX";
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir = tmpl;
    prefix = "mcpt_sim_" + tag_ + "_" + std::to_string(getpid()) + "_";
}

void ChildTest::TearDown()
{
    // Whole tree: a bus daemon or a client started in a test may leave folders of its own there.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    // Every object under the test's prefix, also those of the further heads a test names with it
    // ("<prefix>h0_", ...).
    for (const auto &entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        const std::string name = entry.path().filename().string();
        // glibc keeps a named semaphore in /dev/shm as "sem." plus its name, and a shared-memory
        // object under its plain name.
        if (name.rfind(prefix, 0) == 0 || name.rfind("sem." + prefix, 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
    }
}

}  // namespace simtest
