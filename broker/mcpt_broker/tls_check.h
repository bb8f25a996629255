// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Why a TLS connection to the broker fails, in words. The MQTT library says only "A TLS error
// occurred."; this connects once more with OpenSSL alone, with the same CA and host name check,
// and names the cause.
#pragma once

#include <string>

#include "mcpt_broker/broker_url.h"

namespace mcpt_broker {

enum class TlsCause {
    none,           // the handshake succeeds (the failure was passing)
    unknown_ca,     // the certificate is not signed by a CA this side trusts
    host_mismatch,  // the certificate does not name the host of the URL
    expired,        // the certificate has expired, or is not valid yet
    protocol,       // no TLS on that port, or no protocol version both sides speak
    unreachable,    // no TCP connection at all
    other,
};

struct TlsDiagnosis {
    TlsCause cause = TlsCause::other;
    std::string text;  // a sentence for people ("the broker's certificate has expired (...)")
};

// Connects to the broker with TLS as the MQTT clients do: the CA file when given, else the
// system's CAs in /etc/ssl/certs, and the URL's host checked against the certificate. Waits at
// most timeout_ms for each step.
TlsDiagnosis diagnose_tls(const BrokerUrl &broker, const std::string &ca_file, int timeout_ms = 3000);

}  // namespace mcpt_broker
