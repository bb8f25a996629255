// What the API's calls and the pages' drives do on the head service: one call (or two) per request,
// the service's answer as JSON; drives held by the dead-man and stopped when it lets go.
#pragma once

#include <functional>
#include <string>

#include "api.h"
#include "deadman.h"
#include "head_link.h"

namespace web {

// An answer: the HTTP status and a JSON body.
struct Reply {
    int status = 200;
    std::string body = "{}";
};
using ReplyDone = std::function<void(const Reply &)>;

// {"error": name, "message": text}
Reply error_reply(int status, const std::string &name, const std::string &message);

class Controller {
public:
    explicit Controller(HeadLink &head);
    ~Controller();
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    // Runs a parsed API call; `done` runs once the service has answered.
    void handle(const ApiCall &call, ReplyDone done);
    // A drive of the joystick: signed speeds, 0 stops the axis; counts as a heartbeat. The caller's
    // token tells whose drive it is (its end by a closed connection stops only its own drive). A
    // refusal of the service comes to `refused`.
    void drive(const int32_t speeds[2], const void *who, ReplyDone refused);
    void heartbeat();
    // The page that drove has gone: its drive stops at once.
    void gone(const void *who);

private:
    void run(int axis, int32_t speed, ReplyDone done);
    void go_to(const ApiCall &call, ReplyDone done);
    void stop_driven();
    static gboolean on_tick(gpointer self);

    HeadLink &head_;
    DeadMan dead_man_;
    int32_t driven_[2] = {0, 0};  // the speed each axis was last driven at here; 0 none
    const void *driver_ = nullptr;
    guint tick_ = 0;
};

}  // namespace web
