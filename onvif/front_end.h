// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The front-end's request path, independent of HTTP: parse the body, check the credentials unless
// the operation is one that clients need before they can authenticate, and hand the request to the
// service whose namespace its first body element is in.
#pragma once

#include "call.h"
#include "config.h"
#include "device_service.h"
#include "head.h"
#include "home_store.h"
#include "media_service.h"
#include "ptz_service.h"
#include "wsse.h"

namespace onvif {

class FrontEnd {
public:
    FrontEnd(const Config &config, Head &head, HomeStore &home, Authenticator &auth);
    // Answers one request body through `respond`, now or once the head service has answered.
    void handle(const char *data, size_t length, const std::string &base_url,
                std::function<void(const HttpReply &)> respond);
    PtzService &ptz() { return ptz_; }

private:
    Authenticator &auth_;
    DeviceService device_;
    MediaService media_;
    PtzService ptz_;
};

// True for the operations that answer without credentials.
bool answers_without_credentials(const std::string &ns, const std::string &name);

}  // namespace onvif
