// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The client layer's reconnect policy against a real bus: a bus that goes away (its daemon ends)
// makes the service absent and every call CALL_ABSENT at once; a bus that comes back at the same
// address, with a service on it, is connected again and the service followed as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mcpt_client/head_client.h"
#include "rig_process.h"

namespace {

bool spin_until(const std::function<bool()> &done, int timeout_ms = 30000)
{
    const gint64 end = g_get_monotonic_time() + timeout_ms * 1000;
    while (!done() && g_get_monotonic_time() < end)
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    return done();
}

mcpt_client::CallResult call(mcpt_client::HeadClient &head, mcpt_client::Call c)
{
    bool answered = false;
    mcpt_client::CallResult r;
    head.call(c, [&](const mcpt_client::CallResult &got) {
        r = got;
        answered = true;
    });
    EXPECT_TRUE(spin_until([&] { return answered; }));
    return r;
}

}  // namespace

TEST(Reconnect, ABusThatComesBackIsConnectedAgain)
{
    char folder_template[] = "/tmp/mcpt-client-reconnect-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    const std::string prefix = "mcpt_client_reconnect_" + std::to_string(getpid()) + "_";
    auto rig = std::make_unique<mcpt_rig::RigProcess>();
    std::string error;
    ASSERT_TRUE(rig->start(folder, prefix, &error)) << error;

    mcpt_client::HeadClient head(McptBusKind::address, rig->address());
    std::vector<bool> presence;
    head.events.presence = [&](bool present) { presence.push_back(present); };
    ASSERT_TRUE(head.start(&error)) << error;
    ASSERT_TRUE(head.present());

    rig.reset();  // the service and the bus end
    ASSERT_TRUE(spin_until([&] { return !head.present(); }));
    EXPECT_EQ(call(head, mcpt_client::calls::stop(mcpt_client::PAN)).code, mcpt_client::CALL_ABSENT);

    unlink((folder + "/bus").c_str());
    rig = std::make_unique<mcpt_rig::RigProcess>();
    ASSERT_TRUE(rig->start(folder, prefix, &error)) << error;
    // Tried again once a second.
    ASSERT_TRUE(spin_until([&] { return head.present(); }, 10000));
    EXPECT_EQ(presence, (std::vector<bool>{true, false, true}));
    EXPECT_GT(head.geometry(mcpt_client::TILT).rotation_steps, 0);
    EXPECT_TRUE(call(head, mcpt_client::calls::stop(mcpt_client::PAN)).ok());

    head.events = {};
    rig.reset();
    const std::string clean = "rm -rf '" + folder + "' /dev/shm/" + prefix + "* /dev/shm/sem." + prefix + "*";
    EXPECT_EQ(std::system(clean.c_str()), 0);
}
