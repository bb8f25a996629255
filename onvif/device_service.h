// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The device service: who the device is, its clock, and where its other services are.
#pragma once

#include "call.h"
#include "config.h"

namespace onvif {

class DeviceService {
public:
    explicit DeviceService(const Config &config) : config_(config) {}
    // Answers a device-service operation; false when the operation is not one of them.
    bool handle(const CallPtr &call);

private:
    void services(const Call &call);
    void capabilities(const Call &call);
    void system_date_and_time(const Call &call);
    void device_information(const Call &call);
    void hostname(const Call &call);
    void scopes(const Call &call);
    const Config &config_;
};

// The service capabilities of each service, as GetServices and GetServiceCapabilities write them.
void write_device_capabilities(XmlOut &o);
void write_media_capabilities(XmlOut &o);
void write_ptz_capabilities(XmlOut &o);
// The device's scopes (also announced by discovery).
std::vector<std::string> device_scopes(const Config &config);

}  // namespace onvif
