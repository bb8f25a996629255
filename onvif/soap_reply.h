// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// SOAP 1.2 replies: an envelope declaring the namespaces that replies use, and faults.
#pragma once

#include <string>

#include "xml_out.h"

namespace onvif {

// A reply's HTTP status and body.
struct HttpReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/soap+xml; charset=utf-8";
};

// Writes <env:Envelope ...><env:Body>; finish() closes both.
class SoapReply {
public:
    SoapReply();
    XmlOut &out() { return out_; }
    HttpReply finish();

private:
    XmlOut out_;
};

// A SOAP fault: the code (env:Sender or env:Receiver), ONVIF subcodes ("ter:InvalidArgVal",
// "ter:NoProfile"; either may be empty) and the reason text.
struct Fault {
    std::string code, subcode, subsubcode, reason;
};

HttpReply fault_reply(const Fault &fault);
// The answer to a SOAP 1.1 request: a VersionMismatch fault in SOAP 1.1's own form (the client
// understands no other), with the Upgrade header that names the envelope this device speaks.
HttpReply version_mismatch_reply();

// The faults that several services answer with.
namespace faults {
Fault not_authorized();
Fault action_not_supported();
Fault malformed();
Fault invalid_arg(const std::string &subsubcode, const std::string &reason);
Fault receiver(const std::string &subsubcode, const std::string &reason);
}  // namespace faults

}  // namespace onvif
