// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The users file: one user:password a line, refused when others may read it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "mcpt_client/users_file.h"

using namespace mcpt_client;

TEST(UsersFile, ReadsUsersAndRefusesAFileOthersMayRead)
{
    const std::string path = ::testing::TempDir() + "/users_file_test_users";
    // One file covers the awkward lines: only the first colon separates, so the password keeps its
    // own colon and space; the carriage return is not part of it; and nothing after the colon
    // means an empty password.
    std::ofstream(path) << "# comment\nalice:pa:ss word\r\n\nbob:\n";
    struct Case {
        mode_t mode;
        bool ok;
    };
    // One read bit for the group (0640) or for others (0604) is enough for a refusal, while the
    // owner's write bit does not matter.
    for (const Case &c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false}}) {
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        std::map<std::string, std::string> users;
        std::string error;
        EXPECT_EQ(load_users(path, &users, &error), c.ok) << std::oct << c.mode;
        if (c.ok) {
            EXPECT_EQ(users.size(), 2u);
            EXPECT_EQ(users["alice"], "pa:ss word");
            EXPECT_EQ(users["bob"], "");
        } else {
            EXPECT_NE(error.find("readable"), std::string::npos) << error;
            // The error text may end up in a log, so it must not quote a password.
            EXPECT_EQ(error.find("pa:ss"), std::string::npos) << error;
        }
    }
    // Rewriting keeps the mode, which the last case left at 0604. Without the chmod below, the
    // refusal would come from the permissions instead of the missing colon.
    std::ofstream(path) << "no colon here\n";
    chmod(path.c_str(), 0600);
    std::map<std::string, std::string> users;
    std::string error;
    EXPECT_FALSE(load_users(path, &users, &error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    std::remove(path.c_str());
}
