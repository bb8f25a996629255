// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Parsing requests: the operation is the body's first element; the UsernameToken is read from the
// header; documents with a DTD (entity bombs, external entities) never get as far as a handler.
#include <gtest/gtest.h>

#include <fstream>

#include "soap_request.h"
#include "xml_ns.h"

using namespace onvif;

namespace {
// Builds SOAP 1.2 envelopes as strings, parses them and checks either what was extracted or which
// kind of refusal came back. The header and body fragments go in verbatim, so a header must bring
// its own s:Header element and may use the s prefix declared on the envelope. The first two tests
// read an accepted request through its accessors, and the last maps each broken document to its
// expected result.
std::string envelope(const std::string &header, const std::string &body)
{
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" + header + "<s:Body>" + body +
           "</s:Body></s:Envelope>";
}

// Passes the length explicitly. The tests often hand in a temporary string that is gone before
// they read the accessors, so the request must not depend on this buffer afterwards.
SoapRequest::Parse parse(SoapRequest &r, const std::string &text)
{
    return r.parse(text.data(), text.size());
}
}  // namespace

TEST(SoapRequest, ReadsTheOperationAndTheToken)
{
    // An unrelated header block comes first and must be skipped. The user name is padded to show
    // trimming, and Created sits in its own namespace, unlike its siblings.
    const std::string header = "<s:Header><x:Other xmlns:x=\"urn:x\"/><Security xmlns=\"" + std::string(ns::WSSE) +
                               "\"><UsernameToken><Username> alice </Username><Password Type=\"" + ns::PASSWORD_DIGEST +
                               "\">ZGln</Password><Nonce>bm9uY2U=</Nonce><Created xmlns=\"" + ns::WSU +
                               "\">2026-12-25T22:00:00Z</Created></UsernameToken></Security></s:Header>";
    SoapRequest r;
    ASSERT_EQ(
        parse(r, envelope(header,
                          "\n  <!-- c --><p:GetStatus xmlns:p=\"" + std::string(ns::PTZ) +
                              "\"><p:ProfileToken>P</p:ProfileToken></p:GetStatus><p:Ignored xmlns:p=\"urn:y\"/>")),
        SoapRequest::Parse::ok);
    EXPECT_EQ(r.operation_ns(), ns::PTZ);
    EXPECT_EQ(r.operation_name(), "GetStatus");
    // The white space and comment before the operation do not count as the first element, and the
    // second body element is ignored.
    EXPECT_EQ(xml_child_text(r.operation(), "ProfileToken"), "P");
    const UsernameToken &t = r.token();
    EXPECT_TRUE(t.present);
    EXPECT_EQ(t.username, "alice");
    // Password and nonce are returned as the base64 text received; decoding is left to the later
    // check.
    EXPECT_EQ(t.password, "ZGln");
    EXPECT_EQ(t.password_type, ns::PASSWORD_DIGEST);
    EXPECT_EQ(t.nonce, "bm9uY2U=");
    EXPECT_EQ(t.created, "2026-12-25T22:00:00Z");
}

TEST(SoapRequest, APasswordWithoutTypeIsText)
{
    SoapRequest r;
    ASSERT_EQ(parse(r, envelope("<s:Header><Security xmlns=\"" + std::string(ns::WSSE) +
                                    "\"><UsernameToken><Username>a</Username><Password>p</Password></UsernameToken>"
                                    "</Security></s:Header>",
                                "<GetHostname xmlns=\"" + std::string(ns::DEVICE) + "\"/>")),
              SoapRequest::Parse::ok);
    // A missing Type must not stay empty, because the password type decides how the token is
    // judged.
    EXPECT_EQ(r.token().password_type, ns::PASSWORD_TEXT);
}

TEST(SoapRequest, RefusesWhatIsNotAPlainSoapRequest)
{
    // The file really exists, so the external entity case cannot be refused merely because its
    // target is missing.
    const std::string secret = ::testing::TempDir() + "/soap_request_secret.txt";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // any parsing.
    std::ofstream(secret) << "SECRET";
    // One body serves three cases: its entity is declared internally, declared externally, or not
    // declared at all.
    const std::string op = "<GetHostname xmlns=\"" + std::string(ns::DEVICE) + "\">&e;</GetHostname>";
    struct Case {
        const char *name;
        std::string text;
        SoapRequest::Parse expected;
    };
    // The results keep three kinds of refusal apart: malformed for bad XML, a DTD or misplaced
    // envelope children, version_mismatch for a well-formed envelope in the SOAP 1.1 namespace,
    // and not_soap when there is no operation to read. Cutting at 40 characters ends the truncated
    // text inside the namespace attribute.
    const Case cases[] = {
        {"internal entity", "<!DOCTYPE s:Envelope [<!ENTITY e \"x\">]>" + envelope("", op),
         SoapRequest::Parse::malformed},
        {"external entity", "<!DOCTYPE s:Envelope [<!ENTITY e SYSTEM \"file://" + secret + "\">]>" + envelope("", op),
         SoapRequest::Parse::malformed},
        {"external DTD", "<!DOCTYPE s:Envelope SYSTEM \"http://127.0.0.1:9/x.dtd\">" + envelope("", "<a/>"),
         SoapRequest::Parse::malformed},
        {"undeclared entity", envelope("", op), SoapRequest::Parse::malformed},
        {"truncated", envelope("", "<a>").substr(0, 40), SoapRequest::Parse::malformed},
        {"SOAP 1.1",
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><a/></s:Body></s:Envelope>",
         SoapRequest::Parse::version_mismatch},
        {"two bodies",
         "<s:Envelope "
         "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><a/></s:Body><s:Body><b/></s:Body></s:Envelope>",
         SoapRequest::Parse::malformed},
        {"a header after the body",
         "<s:Envelope "
         "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><a/></s:Body><s:Header/></s:Envelope>",
         SoapRequest::Parse::malformed},
        {"two headers",
         "<s:Envelope "
         "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header/><s:Header/><s:Body><a/></s:Body></s:Envelope>",
         SoapRequest::Parse::malformed},
        {"another element", envelope("<x:Other xmlns:x=\"urn:x\"/>", "<a/>"), SoapRequest::Parse::malformed},
        {"empty body", envelope("", ""), SoapRequest::Parse::not_soap},
        {"no body", "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"/>", SoapRequest::Parse::not_soap},
    };
    for (const Case &c : cases) {
        // A new request for each case keeps an earlier result from leaking into the next.
        SoapRequest r;
        EXPECT_EQ(parse(r, c.text), c.expected) << c.name;
    }
}
