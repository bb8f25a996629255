// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The dead-man of a drive: it lets go once, when a held drive had no heartbeat for the timeout.
#include <gtest/gtest.h>

#include "deadman.h"

using web::DeadMan;

TEST(DeadMan, AHeldDriveWithoutHeartbeatsIsLetGoOnceAfterTheTimeout)
{
    DeadMan d;
    d.hold(1000);
    EXPECT_FALSE(d.expire(1000 + DeadMan::TIMEOUT_US - 1));
    EXPECT_TRUE(d.expire(1000 + DeadMan::TIMEOUT_US));
    EXPECT_FALSE(d.held());
    EXPECT_FALSE(d.expire(1000 + 10 * DeadMan::TIMEOUT_US));  // once only
}

TEST(DeadMan, HeartbeatsKeepItHeld)
{
    DeadMan d;
    d.hold(0);
    for (int64_t t = 100000; t <= 5000000; t += 100000) {
        d.beat(t);
        EXPECT_FALSE(d.expire(t + DeadMan::TIMEOUT_US - 1)) << t;
    }
    EXPECT_TRUE(d.expire(5000000 + DeadMan::TIMEOUT_US));
}

TEST(DeadMan, NothingHeldNothingToLetGo)
{
    DeadMan d;
    d.beat(0);  // a heartbeat alone holds nothing
    EXPECT_FALSE(d.held());
    EXPECT_FALSE(d.expire(10 * DeadMan::TIMEOUT_US));
    d.hold(0);
    d.release();  // the drive ended by itself
    EXPECT_FALSE(d.expire(10 * DeadMan::TIMEOUT_US));
    // A heartbeat that comes late does not bring a let-go drive back.
    d.hold(0);
    EXPECT_TRUE(d.expire(DeadMan::TIMEOUT_US));
    d.beat(DeadMan::TIMEOUT_US + 1);
    EXPECT_FALSE(d.held());
}
