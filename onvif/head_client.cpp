// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "head_client.h"

namespace onvif {

namespace calls = mcpt_client::calls;

// Passes head requests to the client layer and turns its results and events into the ONVIF side's
// terms. Requests that start a move record the id from the reply in latest_, and the move_finished
// handler uses that to drop the ends of moves already replaced. Other requests only have their
// result translated. When the service leaves the bus, both axes are reported finished so that
// nobody waits for an end that can't come.
HeadResult head_result_of(const mcpt_client::CallResult &r)
{
    HeadResult out{HeadError::none, r.message};
    switch (r.code) {
    case mcpt_client::CALL_OK:
        break;
    case mcpt_client::CALL_ABSENT:
        out.error = HeadError::gone;
        break;
    case MCPT_BUS_ERROR_BUSY:
        out.error = HeadError::homing;
        break;
    case MCPT_BUS_ERROR_NOT_HOMED:
        out.error = HeadError::not_homed;
        break;
    case MCPT_BUS_ERROR_NOT_SET_UP:
        out.error = HeadError::not_set_up;
        break;
    case MCPT_BUS_ERROR_INVALID:
    case mcpt_client::CALL_INVALID_ARGS:
        out.error = HeadError::invalid;
        break;
    // Any code not named above counts as a device error; the message still tells them apart.
    default:
        out.error = HeadError::device;
    }
    return out;
}

HeadClient::HeadClient(McptBusKind kind, std::string address) : head_(kind, std::move(address))
{
    head_.events.presence = [this](bool present) {
        if (present) {
            if (on_service_ready)
                on_service_ready();
            return;
        }
        // Moves that were under way are no longer watched.
        for (int a : {PAN, TILT}) {
            // Cleared before the callback, so ids from the departed service can't filter events
            // from its successor.
            latest_[a] = 0;
            if (on_move_finished)
                on_move_finished(a);
        }
    };
    // Only the end of the latest move accepted here counts; a service that names no move (id 0)
    // ends the axis's one move.
    head_.events.move_finished = [this](int axis, uint64_t id, int32_t, const std::string &) {
        // With 7 as the latest, the end of 5 is dropped while 7 and 0 get through; with no latest
        // recorded, any id does.
        if (id != 0 && latest_[axis] != 0 && id != latest_[axis])
            return;
        if (on_move_finished)
            on_move_finished(axis);
    };
}

HeadClient::~HeadClient()
{
    // The handlers capture this object, so they are removed before head_ is destroyed.
    head_.events = {};
}

void HeadClient::send(mcpt_client::Call call, HeadDone done)
{
    head_.call(call, [done = std::move(done)](const mcpt_client::CallResult &r) { done(head_result_of(r)); });
}

void HeadClient::move(int axis, mcpt_client::Call call, HeadDone done)
{
    head_.call(call, [this, axis, done = std::move(done)](const mcpt_client::CallResult &r) {
        // Recorded before done runs, so the move's end is already recognised by then.
        if (r.ok() && r.move_id() != 0)
            latest_[axis] = r.move_id();
        done(head_result_of(r));
    });
}

void HeadClient::move_to(int axis, int32_t position, uint32_t speed, HeadDone done)
{
    move(axis, calls::move_to(axis, position, speed), std::move(done));
}

void HeadClient::move_by(int axis, int32_t distance, uint32_t speed, HeadDone done)
{
    move(axis, calls::move_by(axis, distance, speed), std::move(done));
}

void HeadClient::run(int axis, int32_t speed, HeadDone done)
{
    move(axis, calls::run(axis, speed), std::move(done));
}

// Leaves latest_ alone, so an end event with the stopped move's id still gets through.
void HeadClient::stop(int axis, HeadDone done)
{
    send(calls::stop(axis), std::move(done));
}

void HeadClient::home(HeadDone done)
{
    send(calls::home(), std::move(done));
}

void HeadClient::save_preset(const std::string &name, HeadDone done)
{
    send(calls::save_preset(name), std::move(done));
}

void HeadClient::save_preset_at(const std::string &name, Pose pose, HeadDone done)
{
    send(calls::save_preset_at(name, pose), std::move(done));
}

// The ids in GotoPreset's reply become both axes' latest moves.
void HeadClient::goto_preset(const std::string &name, uint32_t speed, HeadDone done)
{
    head_.call(calls::goto_preset(name, speed), [this, done = std::move(done)](const mcpt_client::CallResult &r) {
        // A refused request leaves the earlier moves as the latest.
        if (r.ok())
            for (int a : {PAN, TILT})
                latest_[a] = r.move_id(a);
        done(head_result_of(r));
    });
}

void HeadClient::remove_preset(const std::string &name, HeadDone done)
{
    send(calls::remove_preset(name), std::move(done));
}

}  // namespace onvif
