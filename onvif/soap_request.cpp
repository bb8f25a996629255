// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "soap_request.h"

#include <libxml/parser.h>

#include <cstring>

#include "xml_ns.h"

namespace onvif {

namespace {
// Parses a request body into a libxml2 tree and picks out the UsernameToken and the operation
// element. parse() checks the document, then the envelope's namespace, then the order of its
// children, and only then reads the header and the body. The token is copied into strings, but
// operation_ points into the tree that doc_ owns, so it must not be used after the request is gone
// or parsed again. The xml_ helpers accept a null node, which lets lookups be chained without a
// test at each step.
const xmlNode *first_element(const xmlNode *n)
{
    for (; n != nullptr; n = n->next)
        if (n->type == XML_ELEMENT_NODE)
            return n;
    return nullptr;
}

// Steps over the text and comments between elements; null in gives null out, which ends the
// callers' loops.
const xmlNode *next_element(const xmlNode *n)
{
    return n != nullptr ? first_element(n->next) : nullptr;
}

// Uses the first UsernameToken it finds. A Security header without one is passed over and the
// search goes on; if none has one, present stays false and the strings stay empty.
UsernameToken read_token(const xmlNode *header)
{
    UsernameToken t;
    for (const xmlNode *h = first_element(header->children); h != nullptr; h = next_element(h)) {
        if (!xml_is(h, ns::WSSE, "Security"))
            continue;
        const xmlNode *u = first_element(h->children);
        while (u != nullptr && !xml_is(u, ns::WSSE, "UsernameToken"))
            u = next_element(u);
        if (u == nullptr)
            continue;
        t.present = true;
        for (const xmlNode *f = first_element(u->children); f != nullptr; f = next_element(f)) {
            if (xml_is(f, ns::WSSE, "Username")) {
                t.username = xml_text(f);
            } else if (xml_is(f, ns::WSSE, "Password")) {
                t.password = xml_text(f);
                // A Password without Type is PasswordText by the token profile's default.
                if (!xml_attr(f, "Type", &t.password_type))
                    t.password_type = ns::PASSWORD_TEXT;
            } else if (xml_is(f, ns::WSSE, "Nonce")) {
                t.nonce = xml_text(f);
            } else if (xml_is(f, ns::WSU, "Created")) {
                t.created = xml_text(f);
            }
        }
        // Leaves the loop over header blocks, so a token in a later Security header cannot
        // overwrite this one.
        break;
    }
    return t;
}
}  // namespace

SoapRequest::Parse SoapRequest::parse(const char *data, size_t length)
{
    // No XML_PARSE_NOENT (entity substitution), no XML_PARSE_DTDLOAD / DTDATTR / DTDVALID: the
    // parser never fetches or expands anything; XML_PARSE_NONET forbids the network outright.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;
    // xmlReadMemory takes the length as an int, so a larger size must be refused before the cast
    // below.
    if (length > static_cast<size_t>(INT32_MAX))
        return Parse::malformed;
    doc_.reset(xmlReadMemory(data, static_cast<int>(length), "request.xml", nullptr, options));
    // Text that is not well-formed gives no tree, and a document type declaration leaves a subset
    // on it; both are refused before an element is looked at.
    if (!doc_ || doc_->intSubset != nullptr || doc_->extSubset != nullptr)
        return Parse::malformed;
    const xmlNode *envelope = xmlDocGetRootElement(doc_.get());
    // Tested before the SOAP 1.2 check, which would otherwise report an old envelope as not_soap
    // and lose the upgrade answer.
    if (xml_is(envelope, ns::SOAP11, "Envelope"))
        return Parse::version_mismatch;
    if (!xml_is(envelope, ns::SOAP, "Envelope"))
        return Parse::not_soap;
    // An envelope holds an optional Header and then one Body, and nothing else: a second Body (or
    // Header) would leave open which of them is the request.
    const xmlNode *header = nullptr, *body = nullptr;
    for (const xmlNode *n = first_element(envelope->children); n != nullptr; n = next_element(n)) {
        // Header counts only while neither part has been seen. Header, Body passes; with Body,
        // Header the second element fails both tests, as body is already set, and the request is
        // malformed.
        if (xml_is(n, ns::SOAP, "Header") && header == nullptr && body == nullptr)
            header = n;
        else if (xml_is(n, ns::SOAP, "Body") && body == nullptr)
            body = n;
        else
            return Parse::malformed;
    }
    if (header != nullptr)
        token_ = read_token(header);
    // A missing Body and one without child elements both end as not_soap. Elements after the first
    // are not looked at.
    operation_ = body != nullptr ? first_element(body->children) : nullptr;
    return operation_ != nullptr ? Parse::ok : Parse::not_soap;
}

std::string SoapRequest::operation_ns() const
{
    // An operation without a namespace yields an empty string, the same as no operation at all.
    return operation_ != nullptr && operation_->ns != nullptr && operation_->ns->href != nullptr
               ? reinterpret_cast<const char *>(operation_->ns->href)
               : "";
}

std::string SoapRequest::operation_name() const
{
    // libxml2 keeps the prefix apart from the name, so this is the local name whatever prefix the
    // client chose.
    return operation_ != nullptr ? reinterpret_cast<const char *>(operation_->name) : "";
}

bool xml_is(const xmlNode *node, const char *ns_uri, const char *name)
{
    // An element in no namespace has a null ns and never matches, even when its local name does.
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0 && node->ns != nullptr &&
           node->ns->href != nullptr && std::strcmp(reinterpret_cast<const char *>(node->ns->href), ns_uri) == 0;
}

const xmlNode *xml_child(const xmlNode *parent, const char *local_name)
{
    if (parent == nullptr)
        return nullptr;
    // Looks at direct children only, not deeper, and the first match wins.
    for (const xmlNode *n = first_element(parent->children); n != nullptr; n = next_element(n))
        if (std::strcmp(reinterpret_cast<const char *>(n->name), local_name) == 0)
            return n;
    return nullptr;
}

std::string xml_text(const xmlNode *node)
{
    if (node == nullptr)
        return "";
    // The content includes the text of nested elements and is allocated for the caller, hence the
    // copy and the xmlFree.
    xmlChar *content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char *>(content) : "";
    xmlFree(content);
    // Surrounding white space is never part of a token, a number or a name here.
    size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
    // For two spaces, "12" and a space, b is 2 and e is 3, so two characters are kept. Text that
    // is all white space has no b and gives an empty string.
    return b == std::string::npos ? "" : text.substr(b, e - b + 1);
}

std::string xml_child_text(const xmlNode *parent, const char *local_name, const std::string &fallback)
{
    const xmlNode *c = xml_child(parent, local_name);
    // The fallback stands in for a missing element only; one that is present but empty gives an
    // empty string.
    return c != nullptr ? xml_text(c) : fallback;
}

bool xml_attr(const xmlNode *node, const char *name, std::string *value)
{
    if (node == nullptr)
        return false;
    // Leaves *value untouched when nothing matches, so the caller sets its own default, as
    // read_token does for Type.
    for (const xmlAttr *a = node->properties; a != nullptr; a = a->next) {
        if (std::strcmp(reinterpret_cast<const char *>(a->name), name) != 0)
            continue;
        xmlChar *v = xmlNodeListGetString(node->doc, a->children, 1);
        *value = v != nullptr ? reinterpret_cast<const char *>(v) : "";
        xmlFree(v);
        return true;
    }
    return false;
}

}  // namespace onvif
