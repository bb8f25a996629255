// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "xml_out.h"

#include <glib.h>

namespace onvif {

XmlOut::XmlOut() : buffer_(xmlBufferCreate()), writer_(xmlNewTextWriterMemory(buffer_, 0))
{
    xmlTextWriterStartDocument(writer_, nullptr, "UTF-8", nullptr);
}

XmlOut::~XmlOut()
{
    // Null once finish() has freed it. Otherwise the writer must go before the buffer, because
    // freeing it still flushes into the buffer.
    if (writer_ != nullptr)
        xmlFreeTextWriter(writer_);
    xmlBufferFree(buffer_);
}

void XmlOut::open(const char *qname)
{
    xmlTextWriterStartElement(writer_, BAD_CAST qname);
}

void XmlOut::attr(const char *name, const std::string &value)
{
    xmlTextWriterWriteAttribute(writer_, BAD_CAST name, BAD_CAST value.c_str());
}

void XmlOut::text(const std::string &value)
{
    xmlTextWriterWriteString(writer_, BAD_CAST value.c_str());
}

void XmlOut::close()
{
    xmlTextWriterEndElement(writer_);
}

void XmlOut::leaf(const char *qname, const std::string &value)
{
    open(qname);
    text(value);
    close();
}

std::string XmlOut::finish()
{
    xmlTextWriterEndDocument(writer_);
    // Freeing the writer flushes it into the buffer.
    xmlFreeTextWriter(writer_);
    writer_ = nullptr;
    return std::string(reinterpret_cast<const char *>(xmlBufferContent(buffer_)),
                       static_cast<size_t>(xmlBufferLength(buffer_)));
}

std::string xml_bool(bool value)
{
    return value ? "true" : "false";
}

std::string xml_double(double value)
{
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    // Up to 6 decimals: microstep resolution of a turn is 2e-5 of the space.
    g_ascii_formatd(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace onvif
