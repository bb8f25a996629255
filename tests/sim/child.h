// Child processes for the tests that run the real library under the preloaded shim, or the tool.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace simtest {

struct Child {
    pid_t pid = -1;
    std::string out_path;  // the child's stdout and stderr
    std::string err_path;
};

// Starts `program` with `args`, this process's environment changed by `env` (an empty value
// removes the variable), stdout and stderr into files named after `tag` in `dir`.
Child spawn(const std::string &program, const std::vector<std::string> &args,
            const std::map<std::string, std::string> &env, const std::string &dir, const std::string &tag);
// Waits at most timeout_s seconds (then kills the child); returns the exit status, or -1.
int finish(const Child &child, int timeout_s = 120);
std::string read_file(const std::string &path);

}  // namespace simtest
