#include "run_tool.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace tool_test {

namespace {
const char *const IPC_NAMES[] = {"wrenfall_pan_lock", "wrenfall_tilt_lock"};
const char *const SHM_NAMES[] = {"wrenfall_pan_shmem", "wrenfall_tilt_shmem"};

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
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mcpt_tool_test_XXXXXX";
    const char *d = mkdtemp(&tmpl[0]);
    dir_ = d != nullptr ? d : "";
    prefix_ = "mcpt_tool_test_" + std::to_string(getpid()) + "_";
}

Scratch::~Scratch()
{
    // The head service that a command started for this scratch's head ends with it.
    if (!dir_.empty())
        mcpt({"service", "stop"});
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
        std::string name = e.substr(0, e.find('=') + 1);
        for (auto it = env.begin(); it != env.end();)
            it = it->rfind(name, 0) == 0 ? env.erase(it) : it + 1;
        env.push_back(e);
    }
    return env;
}

Result Scratch::run(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                    const std::string &stdin_text) const
{
    Result r;
    std::string in = path("stdin"), out = path("stdout"), err = path("stderr");
    {
        std::ofstream f(in, std::ios::binary);
        f << stdin_text;
    }
    std::vector<std::string> env = environment(extra_env);
    pid_t pid = fork();
    if (pid == 0) {
        int fd_in = open(in.c_str(), O_RDONLY);
        int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd_in < 0 || fd_out < 0 || fd_err < 0 || chdir(dir_.c_str()) != 0)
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
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.code = WEXITSTATUS(status);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

Result Scratch::mcpt(const std::vector<std::string> &args, const std::string &stdin_text) const
{
    std::vector<std::string> argv = {MCPT_TOOL, "--sim"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {}, stdin_text);
}

}  // namespace tool_test
