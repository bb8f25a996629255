// The one file that talks to the head service: the generated proxies of the manager, the axes and
// the presets keep the properties; method calls go out on the connection; the service's signals
// and every property change are handed on as JSON for the pages. The proxies follow the service's
// bus name, so a service that goes and comes back is picked up again; a bus connection that closes
// is opened again once a second.
#pragma once

#include <gio/gio.h>

#include "bus_connection.h"

#include <functional>
#include <string>

#include "api.h"

namespace web {

using BusKind = McptBusKind;

struct CallResult {
    std::string error;    // the D-Bus error name; empty on success
    std::string message;  // the error's message
    GVariant *reply = nullptr;  // on success; owned by the caller of the callback's caller
};
using CallDone = std::function<void(const CallResult &)>;

class HeadLink {
public:
    HeadLink(BusKind kind, std::string address);
    ~HeadLink();
    HeadLink(const HeadLink &) = delete;
    HeadLink &operator=(const HeadLink &) = delete;
    // Connects now (false when the bus cannot be reached now; it keeps trying).
    bool start(std::string *error);

    bool available() const;
    // Both axes' geometry (zeros while the service is away).
    void geometry(AxisGeometry out[2]) const;
    // The head as GET /api/head answers it: {"available", "homing", "axes": {"pan": {...}, "tilt": {...}},
    // "presets": {name: {"pan", "tilt"}}}.
    std::string state_json() const;
    std::string presets_json() const;

    // A method of the manager (axis -1) or an axis; `done` runs with the reply or the error.
    void call(int axis, const char *interface, const char *method, GVariant *args, CallDone done);

    // The state changed (a property): called at most once per main-loop turn.
    std::function<void()> on_state_changed;
    // A signal of the service, as a JSON object text ({"type": "MoveFinished", ...}).
    std::function<void(const std::string &event)> on_event;

private:
    struct Impl;
    Impl *impl_;
};

}  // namespace web
