// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The client layer's HeadClient against the real service: it mirrors the properties, hands on the
// signals, answers every call with one CallResult code, and follows a service that leaves the bus
// and comes back.
#include <functional>
#include <vector>

#include "mcpt_client/head_client.h"
#include "service_fixture.h"

using namespace servicetest;
using mcpt_client::CallResult;
using mcpt_client::HeadClient;
namespace calls = mcpt_client::calls;

namespace {
constexpr int PAN = 0, TILT = 1;

// Runs a HeadClient next to the base fixture's own client, which gives the tests an independent
// view of the same service. The event handlers only append to the vectors below; tests spin the
// main loop until the entry they need has arrived.
class HeadClientTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        head_ = std::make_unique<HeadClient>(McptBusKind::address, address);
        // The handlers are set before start(), so that the first presence report is recorded too:
        // the restart test expects the list to begin with true.
        head_->events.presence = [this](bool present) { presence_.push_back(present); };
        head_->events.move_finished = [this](int axis, uint64_t id, int32_t, const std::string &result) {
            finished_.push_back({axis, id, result});
        };
        head_->events.homing_finished = [this](bool success, const std::string &, const std::string &) {
            homed_.push_back(success);
        };
        std::string error;
        ASSERT_TRUE(head_->start(&error)) << error;
    }
    void TearDown() override
    {
        // The client goes first, while the base fixture it connects through is still set up.
        head_.reset();
        ServiceTest::TearDown();
    }

    // Runs the default main context on this thread until done() holds or the time is up. The
    // deadline is in microseconds: 60000 ms becomes 60,000,000. done() is asked once more at the
    // end, so a condition met in the last round still counts.
    bool spin_until(const std::function<bool()> &done, int timeout_ms = 60000)
    {
        const gint64 end = g_get_monotonic_time() + timeout_ms * 1000;
        while (!done() && g_get_monotonic_time() < end)
            g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
        return done();
    }
    // Makes the asynchronous call a waiting one by spinning until the callback has copied the
    // result. On a timeout the test is marked failed and a default CallResult comes back.
    CallResult call(mcpt_client::Call c)
    {
        bool answered = false;
        CallResult r;
        head_->call(c, [&](const CallResult &got) {
            r = got;
            answered = true;
        });
        EXPECT_TRUE(spin_until([&] { return answered; })) << c.method;
        return r;
    }

    struct Finished {
        int axis;
        uint64_t id;
        std::string result;
    };
    std::unique_ptr<HeadClient> head_;
    std::vector<bool> presence_, homed_;
    std::vector<Finished> finished_;
};
}  // namespace

TEST_F(HeadClientTest, MirrorsTheServiceAndAnswersEveryCallWithOneCode)
{
    ASSERT_TRUE(head_->present());
    // The mirrored geometry is compared with what the other client reads from the service
    // directly, so no numbers of the head are written here.
    const mcpt_client::AxisGeometry tilt = head_->geometry(TILT);
    EXPECT_EQ(tilt.rotation_steps, client->axis_int(TILT, "RotationSteps"));
    EXPECT_EQ(tilt.min_position, client->axis_int(TILT, "MinPosition"));
    EXPECT_EQ(tilt.max_speed, client->axis_uint(TILT, "MaxSpeed"));
    EXPECT_EQ(tilt.max_distance, client->axis_uint(TILT, "MaxDistance"));
    EXPECT_TRUE(head_->geometry(PAN).ends_joined);
    EXPECT_EQ(head_->manager().simulated_head.empty(), false);

    // The service's own refusal, an argument out of range, then success with the move's id.
    EXPECT_EQ(call(calls::move_to(TILT, 100, 1000)).code, MCPT_BUS_ERROR_NOT_HOMED);
    EXPECT_EQ(call(calls::move_to(TILT, 100, 0)).code, mcpt_client::CALL_INVALID_ARGS);
    EXPECT_TRUE(call(calls::home()).ok());
    ASSERT_TRUE(spin_until([&] { return !homed_.empty(); }));
    EXPECT_TRUE(homed_[0]);
    // The HomingFinished event does not prove that the mirrored properties have caught up, so they
    // are awaited separately before the move.
    ASSERT_TRUE(spin_until([&] { return head_->axis(TILT).homed && !head_->homing(); }));
    const CallResult move = call(calls::move_to(TILT, 6400, 20000));
    ASSERT_TRUE(move.ok()) << move.message;
    ASSERT_NE(move.move_id(), 0u);
    // The id from the reply ties the finish event to this move; homing or another move cannot
    // satisfy the wait.
    ASSERT_TRUE(spin_until([&] { return !finished_.empty() && finished_.back().id == move.move_id(); }));
    EXPECT_EQ(finished_.back().axis, TILT);
    EXPECT_EQ(finished_.back().result, "reached");
    ASSERT_TRUE(spin_until([&] { return head_->axis(TILT).position == 6400; }));

    // The blocking form, as the tool uses it.
    const CallResult poll = head_->call_sync(calls::poll(TILT));
    ASSERT_TRUE(poll.ok()) << poll.message;
    gint position = 0;
    // Only the position is taken from the reply; the null pointers skip the string and the
    // boolean.
    g_variant_get(poll.reply.get(), "(i&sb)", &position, nullptr, nullptr);
    EXPECT_EQ(position, 6400);
    EXPECT_TRUE(head_->call_sync(calls::save_preset("Desk")).ok());
    // A successful reply says the service took the preset, while the mirror changes only when the
    // main loop handles the update.
    ASSERT_TRUE(spin_until([&] { return head_->presets().count("Desk") == 1; }));
    // The preset holds the tilt position at the time of saving, 6400 from the move above.
    EXPECT_EQ(head_->presets()["Desk"].tilt, 6400);
}

TEST_F(HeadClientTest, AServiceThatLeavesIsAbsentUntilItComesBack)
{
    ASSERT_TRUE(head_->present());
    kill_service();
    ASSERT_TRUE(spin_until([&] { return !head_->present(); }));
    EXPECT_EQ(presence_, (std::vector<bool>{true, false}));  // there at the start, then gone
    // A call without a service must still run its callback, with an error code, or call() would
    // spin until its timeout.
    const CallResult absent = call(calls::stop(PAN));
    EXPECT_EQ(absent.code, mcpt_client::CALL_ABSENT);
    EXPECT_EQ(absent.error, MCPT_CLIENT_ABSENT_ERROR);
    EXPECT_EQ(head_->axis(PAN).geometry.rotation_steps, 0);  // nothing is made up while it is away

    start_service();
    ASSERT_TRUE(spin_until([&] { return head_->present(); }));
    // The list is never cleared, so it shows the whole sequence: a repeated or missed report would
    // change it.
    EXPECT_EQ(presence_, (std::vector<bool>{true, false, true}));
    EXPECT_GT(head_->geometry(PAN).rotation_steps, 0);
    // Presence alone would not show that calls reach the new service process, so one is made.
    EXPECT_TRUE(call(calls::stop(PAN)).ok());
}
