// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "flood_process.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "poll_flood.h"

namespace {
// The text and its newline go out in a single write. An error or a short count gives false;
// nothing is retried.
bool write_line(int fd, const std::string &line)
{
    const std::string text = line + "\n";
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Reading one byte at a time means nothing past the newline is taken from the pipe, so no buffer
// has to survive between calls. End of input or an error gives false, even when part of a line has
// arrived.
bool read_line(int fd, std::string *line)
{
    line->clear();
    char c = 0;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n')
            return true;
        *line += c;
    }
    return false;
}

// The child: one command per line, one reply per command.
[[noreturn]] void serve(int in, int out)
{
    std::unique_ptr<PollFlood> flood;
    std::string line;
    while (read_line(in, &line)) {
        std::istringstream words(line);
        std::string verb, address;
        long n = 0;
        words >> verb;
        std::string reply = "ok";
        if (verb == "connect") {
            words >> address >> n;
            // Destroys the old flood first, so that it is gone before the new one is constructed.
            flood.reset();
            flood = std::make_unique<PollFlood>(address, static_cast<int>(n));
            if (!flood->ok())
                reply = "no connection";
        } else if (flood == nullptr) {
            reply = "not connected";
        } else if (verb == "keep" && words >> n) {
            flood->keep(static_cast<int>(n));
        } else if (verb == "burst" && words >> n) {
            flood->burst(static_cast<int>(n));
        } else if (verb == "drain" && words >> n) {
            // A finished drain with 3 failed polls answers "ok 3", the form that
            // FloodProcess::drain parses.
            reply = flood->drain(static_cast<int>(n)) ? "ok " + std::to_string(flood->failed()) : "timeout";
        } else {
            // Also reached by a keep, burst or drain without a readable number, because the
            // extraction is part of each test.
            reply = "unknown command";
        }
        if (!write_line(out, reply))
            break;
    }
    // _exit runs no destructors, so the flood is destroyed by hand. _exit also skips the exit
    // handlers and stdio buffers inherited from the parent.
    flood.reset();
    _exit(0);
}

// Becomes `nobody`: groups, group and user, in that order (root may drop them; once the user has
// changed it may not).
bool become_nobody()
{
    const passwd *p = getpwnam("nobody");
    return p != nullptr && setgroups(0, nullptr) == 0 && setgid(p->pw_gid) == 0 && setuid(p->pw_uid) == 0;
}
}  // namespace

bool FloodProcess::start(bool outsider)
{
    // Settled before the fork, so parent and child hold the same answer.
    outsider_ = outsider && getuid() == 0 && getpwnam("nobody") != nullptr;
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0)
        return false;
    pid_ = fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        // If the child kept this write end, it would never see the end of its own input and the
        // destructor's wait would not return.
        close(down[1]);
        close(up[0]);
        // Ends the child instead of running the flood as the wrong user.
        if (outsider_ && !become_nobody())
            _exit(1);
        serve(down[0], up[1]);
    }
    close(down[0]);
    close(up[1]);
    to_child_ = down[1];
    from_child_ = up[0];
    return true;
}

FloodProcess::~FloodProcess()
{
    if (pid_ <= 0)
        return;
    close(to_child_);  // the child's loop ends at the end of its input
    close(from_child_);
    // Must follow the close of to_child_, which is what lets the child leave its loop; the wait
    // then reaps it.
    waitpid(pid_, nullptr, 0);
}

// Blocks until the one reply line arrives, which keeps commands and replies paired.
bool FloodProcess::command(const std::string &line, std::string *reply)
{
    return pid_ > 0 && write_line(to_child_, line) && read_line(from_child_, reply);
}

bool FloodProcess::connect(const std::string &address, int connections)
{
    std::string reply;
    return command("connect " + address + " " + std::to_string(connections), &reply) && reply == "ok";
}

bool FloodProcess::keep(int calls)
{
    std::string reply;
    return command("keep " + std::to_string(calls), &reply) && reply == "ok";
}

bool FloodProcess::burst(int calls)
{
    std::string reply;
    return command("burst " + std::to_string(calls), &reply) && reply == "ok";
}

bool FloodProcess::drain(int timeout_s, long *failed)
{
    std::string reply;
    // Only the prefix is tested, since the count follows it. Any other reply, such as "timeout",
    // leaves *failed untouched.
    if (!command("drain " + std::to_string(timeout_s), &reply) || reply.rfind("ok ", 0) != 0)
        return false;
    *failed = std::stol(reply.substr(3));
    return true;
}
