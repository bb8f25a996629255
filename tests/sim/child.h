// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Child processes for the tests that run the real library under the preloaded shim, or the tool.
#pragma once

#include <gtest/gtest.h>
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

// A scratch folder and an IPC prefix of this process for tests that start children. Afterwards every
// file in the folder is removed, with the folder, and so are the library's semaphores and
// shared-memory objects under the prefix.
class ChildTest : public ::testing::Test {
protected:
    explicit ChildTest(std::string tag) : tag_(std::move(tag)) {}
    void SetUp() override;
    void TearDown() override;
    std::string dir, prefix;

private:
    std::string tag_;
};

}  // namespace simtest
