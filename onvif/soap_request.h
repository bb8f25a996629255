// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Parsing of a SOAP 1.2 request: the libxml2 parser runs without a network, loads no DTD and
// expands no entity, and a document that carries a document type declaration at all is refused
// (SOAP forbids one), so neither an entity bomb nor an external entity reaches the handlers.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>

namespace onvif {

// The WS-Security UsernameToken of a request's header, as sent.
struct UsernameToken {
    bool present = false;
    std::string username, password, password_type, nonce, created;
};

class SoapRequest {
public:
    // version_mismatch: a SOAP 1.1 envelope (answered with a VersionMismatch fault).
    enum class Parse { ok, malformed, not_soap, version_mismatch };
    // Parses a request body; on anything but ok the request is unusable.
    Parse parse(const char *data, size_t length);

    // The body's first element: what the request asks for (never the SOAP action).
    const xmlNode *operation() const { return operation_; }
    std::string operation_ns() const;
    std::string operation_name() const;
    const UsernameToken &token() const { return token_; }

private:
    struct DocFree {
        void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
    };
    std::unique_ptr<xmlDoc, DocFree> doc_;
    const xmlNode *operation_ = nullptr;
    UsernameToken token_;
};

// Helpers to read a request element's content by local name (namespaces are not compared: clients
// differ in the prefixes and even the namespaces they put on arguments).
const xmlNode *xml_child(const xmlNode *parent, const char *local_name);
// The text of the child `local_name`, or `fallback` when there is none.
std::string xml_child_text(const xmlNode *parent, const char *local_name, const std::string &fallback = "");
std::string xml_text(const xmlNode *node);
// An attribute by local name; false when absent.
bool xml_attr(const xmlNode *node, const char *name, std::string *value);
// True when the element is in namespace `ns` with local name `name`.
bool xml_is(const xmlNode *node, const char *ns, const char *name);

}  // namespace onvif
