// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_broker/tls_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mcpt_broker {
namespace {

// A TCP connection within timeout_ms, blocking afterwards with the same timeout on each read and
// write; -1 when none.
int connect_within(const BrokerUrl &broker, int timeout_ms, std::string *why)
{
    // The family is left unspecified, so the resolver may return IPv4 and IPv6 addresses alike;
    // SOCK_STREAM keeps it from listing each address once per socket type.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(broker.port);
    const int rc = getaddrinfo(broker.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        *why = std::string("cannot resolve ") + broker.host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    // Tries the addresses in the resolver's order and stops at the first that connects. timeout_ms
    // applies to each address, so with 2000 ms a host with three silent addresses can take 6
    // seconds.
    for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int e = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        // A non-blocking connect normally reports EINPROGRESS; any other error is final for this
        // address and skips the wait.
        if (e == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            socklen_t n = sizeof e;
            // Writability only says that the attempt has ended, not that it succeeded. SO_ERROR
            // then puts the outcome in e: 0 when connected, otherwise the errno of the failure. A
            // poll that does not return 1 counts as ETIMEDOUT.
            e = poll(&p, 1, timeout_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &n) == 0 ? e : ETIMEDOUT;
        }
        // Each failure overwrites *why, so when several addresses refuse, the caller sees the
        // reason of the last one.
        if (e != 0) {
            *why = std::string("cannot connect: ") + std::strerror(e);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return -1;
    // Back to blocking mode: the receive and send timeouts set below have no effect on a
    // non-blocking socket, and SSL_connect would return before the handshake is over.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
    timeval t{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    return fd;
}

// Lets OpenSSL print the time into a memory BIO. The data pointer refers to the BIO's own buffer,
// so the string is copied out before the BIO is freed.
std::string time_text(const ASN1_TIME *t)
{
    BIO *b = BIO_new(BIO_s_mem());
    ASN1_TIME_print(b, t);
    char *data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(n > 0 ? n : 0));
    BIO_free(b);
    return s;
}

// The cause of a failed certificate check.
TlsDiagnosis verify_failure(long v, SSL *ssl, const BrokerUrl &broker, const std::string &ca_file)
{
    TlsDiagnosis d;
    // This call returns a reference of its own, released at the end of the function. It can be
    // null, in which case the expiry texts leave out their date.
    X509 *cert = SSL_get1_peer_certificate(ssl);
    switch (v) {
    // All of these mean that no chain could be built to a trusted root, whether the certificate
    // signed itself or an issuer is absent, so they share one cause.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        d.cause = TlsCause::unknown_ca;
        d.text = "the broker's certificate is signed by an unknown CA (" +
                 (ca_file.empty() ? std::string("not one of the system's CAs in /etc/ssl/certs")
                                  : "not by the CA of " + ca_file) +
                 ")";
        break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        d.cause = TlsCause::host_mismatch;
        d.text = "host name mismatch: the broker's certificate does not name " + broker.host;
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        d.cause = TlsCause::expired;
        d.text = "the broker's certificate has expired" +
                 (cert != nullptr ? " (valid until " + time_text(X509_get0_notAfter(cert)) + ")" : std::string());
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        d.cause = TlsCause::expired;
        d.text = "the broker's certificate is not valid yet" +
                 (cert != nullptr ? " (valid from " + time_text(X509_get0_notBefore(cert)) + ")" : std::string());
        break;
    // The cause stays as TlsDiagnosis initialises it; only the text carries OpenSSL's description.
    default:
        d.text = std::string("the broker's certificate was not accepted: ") + X509_verify_cert_error_string(v);
    }
    X509_free(cert);
    return d;
}

}  // namespace

// Makes a connection of its own and runs one handshake on it, sending no application data, then
// turns the outcome into a cause and a text. The steps go from the network to the CA store to the
// handshake, and the first that fails decides the answer.
TlsDiagnosis diagnose_tls(const BrokerUrl &broker, const std::string &ca_file, int timeout_ms)
{
    TlsDiagnosis d;
    std::string why;
    const int fd = connect_within(broker, timeout_ms, &why);
    if (fd < 0) {
        d.cause = TlsCause::unreachable;
        d.text = why;
        return d;
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Exactly one of the two arguments is non-null: the given CA file, or the system directory
    // when ca_file is empty. A given file therefore replaces the system's CAs instead of adding to
    // them.
    if (SSL_CTX_load_verify_locations(ctx, ca_file.empty() ? nullptr : ca_file.c_str(),
                                      ca_file.empty() ? "/etc/ssl/certs" : nullptr) != 1) {
        d.text = "cannot read the CA file " + ca_file;
        SSL_CTX_free(ctx);
        close(fd);
        return d;
    }
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    in6_addr ip;
    // Only the return values matter here; ip is scratch space, large enough for either family.
    const bool literal =
        inet_pton(AF_INET, broker.host.c_str(), &ip) == 1 || inet_pton(AF_INET6, broker.host.c_str(), &ip) == 1;
    // An address is matched against the certificate's IP entries and sent without SNI, which
    // carries host names only. A name needs both calls: one tells the broker which certificate to
    // present, the other makes verification compare the name.
    if (literal) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), broker.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, broker.host.c_str());
        SSL_set1_host(ssl, broker.host.c_str());
    }
    // OpenSSL's error queue belongs to the thread, so entries left by earlier calls would
    // otherwise be taken for the cause of this handshake's failure.
    ERR_clear_error();
    const int rc = SSL_connect(ssl);
    // Looked at before the error queue, because a rejected certificate also leaves a general entry
    // there that says less than the verify result.
    const long verified = SSL_get_verify_result(ssl);
    if (rc == 1) {
        d.cause = TlsCause::none;
        d.text = "the TLS handshake succeeds now";
    } else if (verified != X509_V_OK) {
        d = verify_failure(verified, ssl, broker, ca_file);
    } else {
        // Peeking yields the oldest entry, the one nearest the root cause.
        const unsigned long e = ERR_peek_error();
        const int reason = ERR_GET_REASON(e);
        d.cause = TlsCause::protocol;
        if (e == 0)
            d.text = "the broker closed the connection in the TLS handshake (does it speak TLS on port " +
                     std::to_string(broker.port) + "?)";
        else if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG)
            d.text = "the broker does not speak TLS on port " + std::to_string(broker.port) + " (" +
                     ERR_reason_error_string(e) + ")";
        else if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
                 reason == SSL_R_NO_PROTOCOLS_AVAILABLE || reason == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE)
            d.text = std::string("the broker refused the TLS protocol (") + ERR_reason_error_string(e) + ")";
        else {
            d.cause = TlsCause::other;
            const char *r = ERR_reason_error_string(e);
            d.text = std::string("TLS handshake failed: ") + (r != nullptr ? r : "unknown reason");
        }
    }
    // SSL_set_fd does not hand over ownership of the socket, so freeing ssl leaves fd open and it
    // is closed separately.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    ERR_clear_error();
    return d;
}

}  // namespace mcpt_broker
