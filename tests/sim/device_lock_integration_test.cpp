// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// flock on the simulated head's node behaves as on a real node: one lock per open of the node, seen
// by every process on the same state file, and it never keeps another process from attaching.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "integration.h"
#include "mcpt_driver.h"
#include "mcpt_sim/shim_hooks.h"

using namespace simtest;

namespace {
class DeviceLock : public HeadTest {
protected:
    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
        HeadTest::TearDown();
    }
    int open_node()
    {
        const int fd = open(MCPT_DEVICE_PATH, O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }
    // The flock result (0, or the errno) in a new process that attaches to the head afresh, as
    // another program would (it gives up after 5 s rather than hang on the head's creation lock).
    int in_child(int operation)
    {
        const pid_t child = fork();
        if (child == 0) {
            alarm(5);
            mcpt_sim_shim_reattach();
            const int fd = open(MCPT_DEVICE_PATH, O_RDWR | O_CLOEXEC);
            if (fd < 0)
                _exit(100);
            _exit(flock(fd, operation) == 0 ? 0 : errno);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
    }
    std::vector<int> fds;
};
}  // namespace

TEST_F(DeviceLock, AnExclusiveLockKeepsEveryOtherOpenOutUntilItGoes)
{
    start();
    const int owner = open_node(), other = open_node();
    ASSERT_EQ(flock(owner, LOCK_EX | LOCK_NB), 0);
    errno = 0;
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(in_child(LOCK_EX | LOCK_NB), EWOULDBLOCK) << "another process attaches, and finds the lock";
    EXPECT_EQ(in_child(LOCK_SH | LOCK_NB), EWOULDBLOCK);
    // The library's own use of the node is not hindered by the lock.
    int position = -1;
    EXPECT_EQ(mcpt_get_pos(pan, &position), 0);

    ASSERT_EQ(flock(owner, LOCK_UN), 0);
    EXPECT_EQ(in_child(LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(in_child(LOCK_SH | LOCK_NB), 0) << "shared locks go together";
    EXPECT_EQ(in_child(LOCK_EX | LOCK_NB), EWOULDBLOCK);
    close(other);
    fds.pop_back();
    EXPECT_EQ(in_child(LOCK_EX | LOCK_NB), 0) << "closing the node drops its lock";
}

TEST_F(DeviceLock, AChildInheritsTheLockWithTheDescriptor)
{
    start();
    const int owner = open_node();
    ASSERT_EQ(flock(owner, LOCK_EX | LOCK_NB), 0);
    const pid_t child = fork();
    if (child == 0)
        _exit(flock(owner, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);  // the same open: its own lock
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DeviceLock, OtherFilesKeepTheirOwnFlock)
{
    start();
    ASSERT_EQ(flock(open_node(), LOCK_EX | LOCK_NB), 0);
    const std::string path = dir + "/head.conf";
    const int first = open(path.c_str(), O_RDONLY | O_CLOEXEC), second = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    fds.insert(fds.end(), {first, second});
    ASSERT_EQ(flock(first, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(flock(second, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
}
