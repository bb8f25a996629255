// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "soap_reply.h"

#include "call.h"
#include "xml_ns.h"

namespace onvif {

// Builds the XML that requests are answered with. A SoapReply opens Envelope and Body when
// constructed, the caller writes its payload through out(), and finish() ends the document.
// fault_reply takes the same path and then sets the status from the fault's code, while the
// functions in faults only fill in Fault values for it. version_mismatch_reply writes its own
// envelope, as SoapReply's is in the SOAP 1.2 namespace.
SoapReply::SoapReply()
{
    out_.open("env:Envelope");
    // The writer takes attributes only while the start tag is open, so the namespaces must be
    // declared before Body is opened.
    out_.attr("xmlns:env", ns::SOAP);
    out_.attr("xmlns:tt", ns::SCHEMA);
    out_.attr("xmlns:tds", ns::DEVICE);
    out_.attr("xmlns:trt", ns::MEDIA);
    out_.attr("xmlns:tptz", ns::PTZ);
    out_.attr("xmlns:ter", ns::ERROR);
    out_.open("env:Body");
}

HttpReply SoapReply::finish()
{
    return HttpReply{200, out_.finish()};
}

HttpReply fault_reply(const Fault &f)
{
    SoapReply r;
    XmlOut &o = r.out();
    o.open("env:Fault");
    o.open("env:Code");
    o.leaf("env:Value", f.code);
    if (!f.subcode.empty()) {
        o.open("env:Subcode");
        o.leaf("env:Value", f.subcode);
        // Nested inside the outer Subcode element, so a subsubcode given without a subcode is not
        // written.
        if (!f.subsubcode.empty()) {
            o.open("env:Subcode");
            o.leaf("env:Value", f.subsubcode);
            o.close();
        }
        o.close();
    }
    o.close();
    o.open("env:Reason");
    o.open("env:Text");
    o.attr("xml:lang", "en");
    o.text(f.reason);
    o.close();
    o.close();
    o.close();
    // Body and Envelope are still open here; finish() closes them.
    HttpReply reply = r.finish();
    // SOAP's HTTP binding: a fault of the sender is 400, one of the receiver 500.
    reply.status = f.code == "env:Sender" ? 400 : 500;
    return reply;
}

HttpReply version_mismatch_reply()
{
    XmlOut o;
    o.open("env:Envelope");
    o.attr("xmlns:env", ns::SOAP11);
    o.attr("xmlns:upg", ns::SOAP);
    o.open("env:Header");
    o.open("upg:Upgrade");
    o.open("upg:SupportedEnvelope");
    // The value is itself a prefixed name: it means the SOAP 1.2 envelope only because upg is
    // bound to ns::SOAP on the root.
    o.attr("qname", "upg:Envelope");
    o.close();
    o.close();
    o.close();
    o.open("env:Body");
    o.open("env:Fault");
    o.leaf("faultcode", "env:VersionMismatch");
    o.leaf("faultstring", "This device speaks SOAP 1.2 only");
    o.close();
    o.close();
    return HttpReply{500, o.finish(), "text/xml; charset=utf-8"};
}

namespace faults {
Fault not_authorized()
{
    return {"env:Sender", "ter:NotAuthorized", "", "Sender not authorized"};
}
Fault action_not_supported()
{
    return {"env:Receiver", "ter:ActionNotSupported", "", "Optional action not implemented"};
}
Fault malformed()
{
    return {"env:Sender", "ter:WellFormed", "", "The request is not a well-formed SOAP message"};
}
Fault invalid_arg(const std::string &subsubcode, const std::string &reason)
{
    return {"env:Sender", "ter:InvalidArgVal", subsubcode, reason};
}
Fault receiver(const std::string &subsubcode, const std::string &reason)
{
    return {"env:Receiver", "ter:Action", subsubcode, reason};
}
}  // namespace faults

// On false the fault has already been handed to the call, so the caller must not report another.
bool profile_known(const Call &call)
{
    if (xml_child_text(call.op(), "ProfileToken") == token::PROFILE)
        return true;
    call.fail(faults::invalid_arg("ter:NoProfile", "No such profile"));
    return false;
}

}  // namespace onvif
