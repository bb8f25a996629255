// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A thin wrapper over libxml2's text writer: every reply is written through it, so every value is
// escaped by the writer and no reply is assembled by pasting strings.
#pragma once

#include <libxml/xmlwriter.h>

#include <string>

namespace onvif {

class XmlOut {
public:
    XmlOut();
    ~XmlOut();
    XmlOut(const XmlOut &) = delete;
    XmlOut &operator=(const XmlOut &) = delete;

    // Opens an element by its qualified name ("tt:Name").
    void open(const char *qname);
    void attr(const char *name, const std::string &value);
    void text(const std::string &value);
    void close();
    // <qname>value</qname>
    void leaf(const char *qname, const std::string &value);
    // The document, all open elements closed.
    std::string finish();

private:
    xmlBufferPtr buffer_;
    xmlTextWriterPtr writer_;
};

// The text form of numbers and flags in replies (the C locale, shortest exact form for doubles).
std::string xml_bool(bool value);
std::string xml_double(double value);

}  // namespace onvif
