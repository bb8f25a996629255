// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The HTTP listener's ends that the front-ends' end-to-end tests cannot reach: a listening socket
// that cannot accept (EMFILE) is reported as fatal, and an answer that comes after the listener
// has gone is harmless.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "mcpt_client/http_listener.h"

namespace {

int connect_to(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return fd;
}

// Runs the default main context until done() or about two seconds.
template <typename Done>
bool iterate_until(Done done)
{
    const gint64 end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end)
        g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    return done();
}

}  // namespace

TEST(HttpListenerTest, AListenerThatCannotAcceptIsFatal)
{
    mcpt_client::HttpListener listener(mcpt_client::HttpLimits{}, {"POST"}, "test",
                                       [](const mcpt_client::HttpRequest &, mcpt_client::HttpListener::Respond) {});
    std::string fatal, bound, error;
    listener.on_fatal = [&fatal](const std::string &why) { fatal = why; };
    int port = 0;
    ASSERT_TRUE(listener.listen("127.0.0.1", 0, &port, &bound, &error)) << error;
    const int client = connect_to(port);
    // No descriptor left: the lowest free one becomes the limit.
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool reported = iterate_until([&fatal] { return !fatal.empty(); });
    setrlimit(RLIMIT_NOFILE, &saved);
    close(client);
    ASSERT_TRUE(reported);
    EXPECT_NE(fatal.find("Too many open files"), std::string::npos) << fatal;
}

TEST(HttpListenerTest, AnAnswerAfterTheListenerHasGoneIsHarmless)
{
    mcpt_client::HttpListener::Respond later;
    std::string path;
    auto *listener = new mcpt_client::HttpListener(
        mcpt_client::HttpLimits{}, {"POST"}, "test",
        [&](const mcpt_client::HttpRequest &request, mcpt_client::HttpListener::Respond respond) {
            path = request.path;
            later = std::move(respond);
        });
    std::string bound, error;
    int port = 0;
    ASSERT_TRUE(listener->listen("127.0.0.1", 0, &port, &bound, &error)) << error;
    const int client = connect_to(port);
    const std::string request = "POST /a/path HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi";
    ASSERT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(iterate_until([&later] { return static_cast<bool>(later); }));
    EXPECT_EQ(path, "/a/path");
    delete listener;
    mcpt_client::HttpReply reply;
    reply.body = "late";
    later(reply);
    close(client);
}
