// The one file that talks to the head service: the Head interface over the generated D-Bus proxies
// (the manager, both axes and the presets).
// The proxies follow the service's bus name, so a service that goes and comes back is picked up
// again; a bus connection that closes is opened again once a second until it succeeds.
#pragma once

#include <gio/gio.h>

#include "bus_connection.h"

#include <string>

#include "head.h"

namespace onvif {

using BusKind = McptBusKind;

class HeadClient : public Head {
public:
    HeadClient(BusKind kind, std::string address);
    ~HeadClient() override;
    // Connects now (false when the bus cannot be reached now; it keeps trying).
    bool start(std::string *error);

    bool available() const override;
    bool homing() const override;
    AxisState axis(int axis) const override;
    void move_to(int axis, int32_t position, uint32_t speed, HeadDone done) override;
    void move_by(int axis, int32_t distance, uint32_t speed, HeadDone done) override;
    void run(int axis, int32_t speed, HeadDone done) override;
    void stop(int axis, HeadDone done) override;
    void home(HeadDone done) override;
    std::map<std::string, Pose> presets() const override;
    size_t max_presets() const override;
    void save_preset(const std::string &name, HeadDone done) override;
    void save_preset_at(const std::string &name, Pose pose, HeadDone done) override;
    void goto_preset(const std::string &name, uint32_t speed, HeadDone done) override;
    void remove_preset(const std::string &name, HeadDone done) override;

private:
    struct Impl;
    Impl *impl_;
};

// The HeadError of a failed bus call.
HeadResult head_result_of(const GError *error);

}  // namespace onvif
