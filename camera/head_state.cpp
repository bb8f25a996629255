// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "head_state.h"

#include <syslog.h>

#include <mutex>

#include "mcpt_client/head_client.h"

namespace camera {

namespace {
using mcpt_client::PAN;
using mcpt_client::TILT;
}  // namespace

// The client layer's HeadClient follows the service and mirrors its properties; here only what the
// picture needs is kept, under a lock, for the pipeline's threads.
struct HeadState::Impl {
    explicit Impl(McptBusKind kind, std::string address) : head(kind, std::move(address)) {}

    mcpt_client::HeadClient head;
    bool polling[2] = {false, false};
    // Counts the service's comings and goings: a Poll answered by a service that has gone since is
    // of no use.
    unsigned presence = 0;
    mutable std::mutex lock;
    HeadView state;

    // The state from the mirrored properties.
    void refresh()
    {
        HeadView v;
        v.present = head.present();
        for (int a : {PAN, TILT}) {
            const mcpt_client::AxisState s = head.axis(a);
            v.position[a] = s.position;
            v.rotation_steps[a] = s.geometry.rotation_steps;
            v.moving[a] = s.moving;
            v.present = v.present && s.geometry.rotation_steps > 0;
        }
        std::lock_guard<std::mutex> hold(lock);
        if (v.present != state.present)
            syslog(v.present ? LOG_INFO : LOG_WARNING, v.present
                                                           ? "The head service is here; the picture follows the head"
                                                           : "The head service is away; frames are marked \"no head\"");
        state = v;
    }
};

HeadState::HeadState(McptBusKind kind, std::string address) : impl_(new Impl(kind, std::move(address)))
{
    impl_->head.events.presence = [this](bool) {
        ++impl_->presence;
        impl_->polling[PAN] = impl_->polling[TILT] = false;
        impl_->refresh();
    };
    impl_->head.events.changed = [this](int) { impl_->refresh(); };
}

HeadState::~HeadState()
{
    impl_->head.events = {};
    delete impl_;
}

bool HeadState::start(std::string *error)
{
    const bool ok = impl_->head.start(error);
    impl_->refresh();
    return ok;
}

void HeadState::poll_moving()
{
    const HeadView v = view();
    for (int a : {PAN, TILT}) {
        if (!v.present || !v.moving[a] || impl_->polling[a])
            continue;
        impl_->polling[a] = true;
        const unsigned presence = impl_->presence;
        Impl *impl = impl_;
        impl_->head.call(mcpt_client::calls::poll(a), [impl, a, presence](const mcpt_client::CallResult &r) {
            if (presence != impl->presence)
                return;
            impl->polling[a] = false;
            if (!r.ok() || !r.reply)
                return;
            gint position = 0;
            g_variant_get(r.reply.get(), "(i&sb)", &position, nullptr, nullptr);
            std::lock_guard<std::mutex> hold(impl->lock);
            impl->state.position[a] = position;
        });
    }
}

HeadView HeadState::view() const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->state;
}

}  // namespace camera
