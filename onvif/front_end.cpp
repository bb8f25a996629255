// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "front_end.h"

#include "xml_ns.h"

namespace onvif {

bool answers_without_credentials(const std::string &op_ns, const std::string &name)
{
    // A client needs the clock (for its digest's created time) and the service addresses and
    // capabilities before its first authenticated call.
    if (op_ns == ns::DEVICE && (name == "GetSystemDateAndTime" || name == "GetServices" || name == "GetCapabilities"))
        return true;
    return name == "GetServiceCapabilities" && (op_ns == ns::DEVICE || op_ns == ns::MEDIA || op_ns == ns::PTZ);
}

FrontEnd::FrontEnd(const Config &config, Head &head, HomeStore &home, Authenticator &auth)
    : auth_(auth), device_(config), media_(config), ptz_(config, head, home)
{
}

void FrontEnd::handle(const char *data, size_t length, const std::string &base_url,
                      std::function<void(const HttpReply &)> respond)
{
    auto call = std::make_shared<Call>();
    call->base_url = base_url;
    call->respond = std::move(respond);
    switch (call->request.parse(data, length)) {
    case SoapRequest::Parse::ok:
        break;
    case SoapRequest::Parse::version_mismatch:
        call->reply(version_mismatch_reply());
        return;
    case SoapRequest::Parse::malformed:
    case SoapRequest::Parse::not_soap:
        call->fail(faults::malformed());
        return;
    }
    const std::string op_ns = call->request.operation_ns(), name = call->request.operation_name();
    // One answer for every way credentials can be wrong: no hint of which part was.
    if (!answers_without_credentials(op_ns, name) && !auth_.check(call->request.token(), g_get_real_time())) {
        call->fail(faults::not_authorized());
        return;
    }
    if (!device_.handle(call) && !media_.handle(call) && !ptz_.handle(call))
        call->fail(faults::action_not_supported());
}

}  // namespace onvif
