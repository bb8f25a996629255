// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The front-end runtime: the key-file reader names file, group, key and line of a wrong value; the
// listen address; the users file and its permission check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "mcpt_client/key_reader.h"
#include "mcpt_client/listen_address.h"
#include "mcpt_client/users_file.h"

using namespace mcpt_client;

namespace {
// The stream is a temporary, so it is flushed and closed at the end of its statement and the file
// is complete before the path is handed out. A second call with the same name replaces the earlier
// text.
std::string write_temp(const char *name, const std::string &text)
{
    const std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}
}  // namespace

TEST(KeyReader, ReadsTypedValuesAndKeepsDefaults)
{
    // Keys stand here both with and without spaces around the equals sign, and both spellings must
    // read the same.
    const std::string path = write_temp("key_reader_ok.conf", "[Server]\nListen=127.0.0.1:80\nPort = 8080\n"
                                                              "[Camera]\nFov=60.5\nOn=true\n");
    KeyReader r;
    ASSERT_TRUE(r.open(path)) << r.error();
    // The starting values differ from those in the file, so a read that left its variable alone
    // would show below.
    std::string listen, missing = "kept";
    int port = 1;
    double fov = 0;
    bool on = false;
    r.string("Server", "Listen", &listen);
    // An absent optional key must leave the variable as it was and record no error, since ok() is
    // checked after all five reads.
    r.string("Server", "Missing", &missing);
    r.integer("Server", "Port", 1, 65535, &port);
    r.number("Camera", "Fov", 0.1, 360.0, &fov);
    r.boolean("Camera", "On", &on);
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(listen, "127.0.0.1:80");
    EXPECT_EQ(missing, "kept");
    EXPECT_EQ(port, 8080);
    EXPECT_DOUBLE_EQ(fov, 60.5);
    EXPECT_TRUE(on);
}

TEST(KeyReader, AnErrorNamesFileLineGroupAndKey)
{
    const std::string path = write_temp("key_reader_bad.conf", "# comment\n[Server]\nPort=80\n\n[Limits]\n"
                                                               "Connections = 0x10\nPort=99999\n");
    struct Case {
        const char *group, *key;
        const char *expected;
    };
    // Read as hexadecimal, 0x10 would be 16 and within 1..100, so its refusal shows that only
    // decimal is taken. 99999 is a proper number beyond the range and gets the same wording.
    const Case cases[] = {
        {"Limits", "Connections", ", line 6: [Limits] Connections is not a number in 1..100"},
        {"Limits", "Port", ", line 7: [Limits] Port is not a number in 1..100"},
    };
    for (const Case &c : cases) {
        // Each case needs its own reader, because a reader keeps the first error it meets.
        KeyReader r;
        ASSERT_TRUE(r.open(path));
        int v = 5;
        r.integer(c.group, c.key, 1, 100, &v);
        EXPECT_EQ(r.error(), path + c.expected);
        EXPECT_EQ(v, 5);  // a wrong value leaves the default
    }
    KeyReader first;
    ASSERT_TRUE(first.open(path));
    std::string users;
    bool flag = false;
    first.boolean("Server", "Port", &flag);
    first.required("Security", "UsersFile", &users);
    EXPECT_EQ(first.error(), path + ", line 3: [Server] Port is not true or false");  // the first error is kept
    KeyReader unset;
    ASSERT_TRUE(unset.open(path));
    // The key has no line in the file, so the message goes straight from the path to the group.
    unset.required("Security", "UsersFile", &users);
    EXPECT_EQ(unset.error(), path + ": [Security] UsersFile is not set");

    const std::string broken = write_temp("key_reader_broken.conf", "[Server\nListen=1\n");
    KeyReader r;
    EXPECT_FALSE(r.open(broken));
    // Searching backwards from position 0 can match only at the start, so this checks the path
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(r.error().rfind(broken + ": ", 0), 0u) << r.error();
    EXPECT_FALSE(r.open(::testing::TempDir() + "/no-such.conf"));
}

TEST(ListenAddress, SplitsHostAndPort)
{
    struct Case {
        const char *text;
        bool ok;
        const char *host;
        int port;
    };
    // The brackets around an IPv6 host are dropped. Port 0 is accepted, 65535 is the last valid
    // port and 65536 the first refused. The last row ends in the letter o, so a port that merely
    // begins with a digit is not enough.
    const Case cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"[::1]:0", true, "::1", 0},
        {"0.0.0.0:65535", true, "0.0.0.0", 65535},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {":80", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:8o", false, "", 0},
    };
    for (const Case &c : cases) {
        std::string host;
        int port = -1;
        EXPECT_EQ(split_listen(c.text, &host, &port), c.ok) << c.text;
        // Host and port are compared for accepted texts only; in the refused rows they are
        // fillers.
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}
