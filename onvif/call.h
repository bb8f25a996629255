// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// One SOAP request on its way through the front-end: parsed, authenticated, and answered once,
// possibly later (moves are answered when the head service has accepted them).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "soap_reply.h"
#include "soap_request.h"

namespace onvif {

struct Call {
    SoapRequest request;
    // "http://ADDRESS:PORT" of the interface the request came in on: the base of every service
    // address the reply names.
    std::string base_url;
    std::function<void(const HttpReply &)> respond;

    const xmlNode *op() const { return request.operation(); }
    void reply(const HttpReply &r) const { respond(r); }
    void fail(const Fault &f) const { respond(fault_reply(f)); }
};
using CallPtr = std::shared_ptr<Call>;

// True when the request's ProfileToken names the one profile; otherwise the call is answered with
// the fault.
bool profile_known(const Call &call);

// The objects the front-end offers, one of each.
namespace token {
constexpr const char PROFILE[] = "Profile1";
constexpr const char VIDEO_SOURCE[] = "VideoSource1";
constexpr const char VIDEO_SOURCE_CONFIG[] = "VideoSourceConfig1";
constexpr const char VIDEO_ENCODER_CONFIG[] = "VideoEncoderConfig1";
constexpr const char PTZ_NODE[] = "PTZNode1";
constexpr const char PTZ_CONFIG[] = "PTZConfig1";
}  // namespace token

// The service paths below base_url.
namespace path {
constexpr const char DEVICE[] = "/onvif/device_service";
constexpr const char MEDIA[] = "/onvif/media_service";
constexpr const char PTZ[] = "/onvif/ptz_service";
}  // namespace path

}  // namespace onvif
