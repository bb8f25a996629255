// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "discovery.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>

#include "device_service.h"
#include "soap_request.h"
#include "xml_ns.h"
#include "xml_out.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace onvif {

namespace {
// Answers WS-Discovery probes over UDP and tells the network when the device comes and goes.
// start() binds the socket, joins the group when asked and hangs a watch on the main loop; from
// then on each readable datagram is parsed, filtered by types and scopes, turned into a reply and
// passed through the rate limiter before it is sent. Replies and announcements share the envelope,
// the header and one message counter. With a specific listen address a second socket hears the
// group, while everything sent still leaves through the first.
constexpr const char GROUP[] = "239.255.255.250";
// Hello and Bye go to this port even when the configured port has the sockets bound elsewhere.
constexpr int GROUP_PORT = 3702;
constexpr const char TO_DISCOVERY[] = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr const char ANONYMOUS[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
constexpr const char TYPES[] = "tdn:NetworkVideoTransmitter tds:Device";

std::string random_urn()
{
    gchar *u = g_uuid_string_random();
    std::string s = std::string("urn:uuid:") + u;
    g_free(u);
    return s;
}

// True when a Types list asks for nothing or for a type this device is: QNames resolved against
// the namespaces in scope of the Types element.
bool types_match(const xmlNode *types)
{
    std::string list = xml_text(types);
    if (list.empty())
        return true;
    // g_strsplit_set yields an empty item between two adjacent separators, so "a  b" gives "a",
    // "", "b"; the loop skips the empty ones.
    gchar **items = g_strsplit_set(list.c_str(), " \t\r\n", -1);
    bool match = false;
    for (gchar **i = items; *i != nullptr && !match; ++i) {
        std::string qname = *i;
        if (qname.empty())
            continue;
        size_t colon = qname.find(':');
        std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
        std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
        // A prefix means only what the prober's document binds it to, so "x:Device" matches when x
        // is bound to the device namespace. A null prefix looks up the default namespace, which
        // covers unprefixed names.
        xmlNs *n =
            xmlSearchNs(types->doc, const_cast<xmlNode *>(types), prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
        std::string uri = n != nullptr && n->href != nullptr ? reinterpret_cast<const char *>(n->href) : "";
        match = (local == "NetworkVideoTransmitter" && uri == ns::NETWORK) || (local == "Device" && uri == ns::DEVICE);
    }
    g_strfreev(items);
    return match;
}

// "scheme://authority/seg/seg" as its scheme and authority (lower case) and path segments, for
// matching by RFC 3986 rules: a probe's scope matches a device scope that has the same scheme and
// authority and begins with the same whole segments.
std::vector<std::string> scope_parts(const std::string &scope)
{
    std::vector<std::string> parts;
    const size_t scheme_end = scope.find("://");
    // Without "://" the whole string is one part with its case kept, so it can match only an equal
    // string.
    if (scheme_end == std::string::npos)
        return {scope};
    const size_t authority_end = scope.find('/', scheme_end + 3);
    g_autofree gchar *head = g_ascii_strdown(scope.substr(0, authority_end).c_str(), -1);
    parts.emplace_back(head);
    if (authority_end == std::string::npos)
        return parts;
    gchar **segments = g_strsplit(scope.c_str() + authority_end + 1, "/", -1);
    // Empty segments are dropped, so a trailing or doubled slash makes no difference to the match.
    for (gchar **seg = segments; *seg != nullptr; ++seg)
        if (**seg != '\0')
            parts.emplace_back(*seg);
    g_strfreev(segments);
    return parts;
}

bool scope_matches(const std::string &wanted, const std::string &have, const std::string &rule)
{
    // This rule compares the raw strings: case and a trailing slash count.
    if (rule == "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0")
        return wanted == have;
    const std::vector<std::string> w = scope_parts(wanted), h = scope_parts(have);
    // The size test must come first, because std::equal reads as many parts from h as w has.
    // Wanted ".../type" matches a device's ".../type/ptz", but ".../type/pt" does not, since whole
    // segments are compared.
    return w.size() <= h.size() && std::equal(w.begin(), w.end(), h.begin());
}

// True when every scope a Scopes element lists is one of the device's (an empty list asks for
// none). Only the two matching rules every client uses are known; any other matches nothing.
bool scopes_match(const xmlNode *scopes, const Config &config)
{
    // The rule that applies when the element has no MatchBy attribute.
    std::string rule = "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986";
    if (xmlChar *by = xmlGetProp(const_cast<xmlNode *>(scopes), BAD_CAST "MatchBy")) {
        // g_strstrip trims in place and returns the same pointer, so the text is copied into rule
        // before xmlFree releases it.
        rule = g_strstrip(reinterpret_cast<char *>(by));
        xmlFree(by);
    }
    if (rule != "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986" &&
        rule != "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0")
        return false;
    const std::vector<std::string> have = device_scopes(config);
    gchar **items = g_strsplit_set(xml_text(scopes).c_str(), " \t\r\n", -1);
    bool all = true;
    for (gchar **i = items; *i != nullptr && all; ++i) {
        if (**i == '\0')
            continue;
        // Each wanted scope needs at least one match among the device's; the first one without a
        // match ends the loop.
        all = std::any_of(have.begin(), have.end(), [&](const std::string &h) { return scope_matches(*i, h, rule); });
    }
    g_strfreev(items);
    return all;
}

// These spellings all become an empty host_, which the rest of the class reads as "no particular
// address": start() then binds the IPv4 any address, and each reply names an address chosen for
// its prober.
bool any_address(const std::string &host)
{
    return host.empty() || host == "0.0.0.0" || host == "::";
}

// Leaves s:Envelope open for the caller to close. The prefixes bound here are the ones the other
// writers use, including those inside the text of TYPES, which a receiver resolves against these
// declarations.
void open_envelope(XmlOut &o)
{
    o.open("s:Envelope");
    o.attr("xmlns:s", ns::SOAP);
    o.attr("xmlns:a", ns::ADDRESSING);
    o.attr("xmlns:d", ns::DISCOVERY);
    o.attr("xmlns:tdn", ns::NETWORK);
    o.attr("xmlns:tds", ns::DEVICE);
}

void endpoint(XmlOut &o, const std::string &address)
{
    o.open("a:EndpointReference");
    o.leaf("a:Address", address);
    o.close();
}

std::string scopes_text(const Config &c)
{
    std::string s;
    for (const std::string &scope : device_scopes(c))
        s += (s.empty() ? "" : " ") + scope;
    return s;
}

// The address the host would send from to reach `peer`: the interface the probe came in on.
std::string local_address_towards(GSocketAddress *peer)
{
    // Connecting a UDP socket sends nothing; it makes the kernel choose a route and with it a
    // source address, which is then read back. If any step fails, the loopback address stays as
    // the result.
    GSocket *s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
    std::string out = "127.0.0.1";
    if (s != nullptr && g_socket_connect(s, peer, nullptr, nullptr)) {
        GSocketAddress *local = g_socket_get_local_address(s, nullptr);
        if (local != nullptr) {
            gchar *t = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(local)));
            out = t;
            g_free(t);
            g_object_unref(local);
        }
    }
    g_clear_object(&s);
    return out;
}
}  // namespace

// The same hardware id and serial number give the same seed and so the same address after every
// restart. Changing the seed's format would make clients see a different device.
std::string device_uuid(const Config &c)
{
    std::string seed = c.hardware_id + "/" + c.serial_number;
    gchar *sha = g_compute_checksum_for_string(G_CHECKSUM_SHA1, seed.c_str(), -1);
    std::string h = sha;
    g_free(sha);
    // A name-based UUID (version 5 layout) from the digest.
    h[12] = '5';
    // The variant digit must be 8, 9, a or b, so only the low two bits of the digest's digit are
    // kept: 'e' is 14, 14 & 3 is 2, which gives 'a'.
    h[16] = "89ab"[g_ascii_xdigit_value(h[16]) & 3];
    // Uses the first 32 of the digest's 40 hex digits, grouped 8-4-4-4-12.
    return "urn:uuid:" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20, 12);
}

// The config is kept by reference and read again in the destructor, so it must outlive this
// object. No socket is opened until start().
Discovery::Discovery(const Config &config, int http_port, std::string listen_host)
    : config_(config), http_port_(http_port), address_(device_uuid(config)),
      instance_id_(static_cast<unsigned long long>(g_get_real_time() / G_USEC_PER_SEC)),
      host_(any_address(listen_host) ? "" : std::move(listen_host))
{
}

Discovery::~Discovery()
{
    // Bye needs the socket still open, so it goes out before anything is torn down.
    if (socket_ != nullptr && config_.hello)
        announce("Bye");
    for (GSource *source : {source_, group_source_}) {
        if (source != nullptr) {
            // Destroying detaches the source from the main loop, so on_readable() can't be called
            // with a dead object; the unref then gives back the reference watch() returned.
            g_source_destroy(source);
            g_source_unref(source);
        }
    }
    g_clear_object(&socket_);
    g_clear_object(&group_socket_);
}

bool Discovery::start(std::string *error)
{
    GError *e = nullptr;
    g_autoptr(GInetAddress) address =
        host_.empty() ? g_inet_address_new_any(G_SOCKET_FAMILY_IPV4) : g_inet_address_new_from_string(host_.c_str());
    if (address == nullptr) {
        *error = "not an IP address: " + host_;
        return false;
    }
    const GSocketFamily family = g_inet_address_get_family(address);
    socket_ = g_socket_new(family, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &e);
    GSocketAddress *bind_to = g_inet_socket_address_new(address, static_cast<guint16>(config_.discovery_port));
    bool ok = socket_ != nullptr && g_socket_bind(socket_, bind_to, TRUE, &e);
    g_object_unref(bind_to);
    if (ok) {
        GSocketAddress *bound = g_socket_get_local_address(socket_, nullptr);
        // Reads back the port really bound, which matters when the configured one is 0.
        // open_group() binds to port_, so this has to come before it.
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
    }
    // With no particular listen address the one socket hears both unicast and the group, on an
    // interface the system picks.
    if (ok && config_.multicast && host_.empty()) {
        GInetAddress *group = g_inet_address_new_from_string(GROUP);
        ok = g_socket_join_multicast_group(socket_, group, FALSE, nullptr, &e);
        g_object_unref(group);
    }
    if (!ok) {
        *error = e != nullptr ? e->message : "cannot open the discovery socket";
        g_clear_error(&e);
        return false;
    }
    if (config_.multicast && !host_.empty() && !open_group(error))
        return false;
    source_ = watch(socket_);
    if (config_.hello)
        announce("Hello");
    return true;
}

bool Discovery::open_group(std::string *error)
{
    // The group on the listen address's interface only: a socket of its own bound to the group
    // address, which hears no other group and no other interface's members.
    g_autoptr(GInetAddress) host = g_inet_address_new_from_string(host_.c_str());
    // Still a success: the unicast socket works without the group, and group_socket_ stays null.
    // The check also guarantees the four-byte copies below.
    if (g_inet_address_get_family(host) != G_SOCKET_FAMILY_IPV4) {
        syslog(LOG_WARNING, "WS-Discovery multicast is IPv4 only: answering unicast probes to %s only", host_.c_str());
        return true;
    }
    GError *e = nullptr;
    group_socket_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &e);
    g_autoptr(GInetAddress) group = g_inet_address_new_from_string(GROUP);
    GSocketAddress *bind_to = g_inet_socket_address_new(group, static_cast<guint16>(port_));
    bool ok = group_socket_ != nullptr && g_socket_bind(group_socket_, bind_to, TRUE, &e);
    g_object_unref(bind_to);
    if (ok) {
        const int fd = g_socket_get_fd(group_socket_);
        ip_mreq join{};
        // Both addresses are already in network byte order, as ip_mreq wants them.
        memcpy(&join.imr_multiaddr, g_inet_address_to_bytes(group), 4);
        memcpy(&join.imr_interface, g_inet_address_to_bytes(host), 4);
        const int all = 0;
        // With IP_MULTICAST_ALL off, the socket gets only groups it joined itself, not those
        // joined by other sockets on the host. IP_MULTICAST_IF is set on socket_ instead, because
        // that is the one announce() sends from.
        ok = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all) == 0 &&
             setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0 &&
             setsockopt(g_socket_get_fd(socket_), IPPROTO_IP, IP_MULTICAST_IF, &join.imr_interface,
                        sizeof join.imr_interface) == 0;
        if (!ok)
            *error = std::string("cannot join the discovery group on ") + host_ + ": " + g_strerror(errno);
    } else {
        *error = e != nullptr ? e->message : "cannot open the discovery group's socket";
        g_clear_error(&e);
    }
    if (ok)
        group_source_ = watch(group_socket_);
    return ok;
}

// Attaches to the default main context and returns a reference the caller owns. The callback gets
// a bare pointer to this object, so the source must be destroyed before the object is.
GSource *Discovery::watch(GSocket *socket)
{
    g_socket_set_blocking(socket, FALSE);
    GSource *source = g_socket_create_source(socket, G_IO_IN, nullptr);
    // A socket source calls its callback with the socket, the condition and the data, so
    // on_readable() must keep that signature; the cast hides a mismatch from the compiler.
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_readable)), this,
                          nullptr);
    g_source_attach(source, nullptr);
    return source;
}

gboolean Discovery::on_readable(GSocket *socket, GIOCondition, gpointer data)
{
    auto *self = static_cast<Discovery *>(data);
    char buffer[16384];
    GSocketAddress *from = nullptr;
    // Takes one datagram per wake-up; if more are waiting, the source fires again. Anything beyond
    // the buffer's size is cut off.
    gssize n = g_socket_receive_from(socket, &from, buffer, sizeof buffer, nullptr, nullptr);
    if (n > 0 && from != nullptr && G_IS_INET_SOCKET_ADDRESS(from)) {
        // The address named is the one the device service listens on, else the one this host
        // reaches the prober from.
        std::string host = self->host_;
        if (host.empty())
            host = local_address_towards(from);
        else if (host.find(':') != std::string::npos)
            host = "[" + host + "]";
        std::string xaddr = "http://" + host + ":" + std::to_string(self->http_port_) + "/onvif/device_service";
        std::string reply = self->answer(buffer, static_cast<size_t>(n), xaddr);
        g_autofree gchar *source =
            g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(from)));
        // Only a datagram that earned a reply counts against its source's rate. The limit goes by
        // address without port, and by the monotonic clock, which setting the system time doesn't
        // move. Sending from socket_ gives group probes a unicast reply address too.
        if (!reply.empty() && self->rate_.allow(source, g_get_monotonic_time()))
            g_socket_send_to(self->socket_, from, reply.data(), reply.size(), nullptr, nullptr);
    }
    g_clear_object(&from);
    // Kept even after a failed receive, since removing the source would end all answering.
    return G_SOURCE_CONTINUE;
}

// Building a reply uses up a message number, so one that the rate limit then drops leaves a gap in
// the sequence.
std::string Discovery::answer(const char *data, size_t length, const std::string &xaddr)
{
    SoapRequest probe;
    if (probe.parse(data, length) != SoapRequest::Parse::ok || !xml_is(probe.operation(), ns::DISCOVERY, "Probe"))
        return "";
    const xmlNode *types = xml_child(probe.operation(), "Types");
    if (types != nullptr && !types_match(types))
        return "";
    const xmlNode *scopes = xml_child(probe.operation(), "Scopes");
    if (scopes != nullptr && !scopes_match(scopes, config_))
        return "";
    // The probe's MessageID, read from its header (the parser keeps the whole document).
    const xmlNode *probe_header = probe.operation()->parent != nullptr ? probe.operation()->parent->prev : nullptr;
    // The sibling before the body may be whitespace text, so step back to an element; the pointer
    // ends up null when there is none.
    while (probe_header != nullptr && probe_header->type != XML_ELEMENT_NODE)
        probe_header = probe_header->prev;
    const std::string relates = xml_child_text(probe_header, "MessageID");

    XmlOut o;
    open_envelope(o);
    header(o, ANONYMOUS, "ProbeMatches", relates);
    o.open("s:Body");
    o.open("d:ProbeMatches");
    o.open("d:ProbeMatch");
    endpoint(o, address_);
    o.leaf("d:Types", TYPES);
    o.leaf("d:Scopes", scopes_text(config_));
    o.leaf("d:XAddrs", xaddr);
    o.leaf("d:MetadataVersion", "1");
    o.close();
    o.close();
    o.close();
    o.close();
    return o.finish();
}

void Discovery::header(XmlOut &o, const char *to, const char *action, const std::string &relates)
{
    o.open("s:Header");
    o.leaf("a:MessageID", random_urn());
    if (!relates.empty())
        o.leaf("a:RelatesTo", relates);
    o.leaf("a:To", to);
    o.leaf("a:Action", std::string("http://schemas.xmlsoap.org/ws/2005/04/discovery/") + action);
    o.open("d:AppSequence");
    o.attr("InstanceId", std::to_string(instance_id_));
    // Counts up before use, so the first message of an instance is number 1.
    o.attr("MessageNumber", std::to_string(++message_number_));
    o.close();
    o.close();
}

void Discovery::announce(const char *what)
{
    XmlOut o;
    open_envelope(o);
    header(o, TO_DISCOVERY, what, "");
    o.open("s:Body");
    o.open((std::string("d:") + what).c_str());
    endpoint(o, address_);
    // Bye carries only the endpoint address, which is enough to tell which device is leaving.
    if (std::string(what) == "Hello") {
        o.leaf("d:Types", TYPES);
        o.leaf("d:Scopes", scopes_text(config_));
        o.leaf("d:MetadataVersion", "1");
    }
    o.close();
    o.close();
    o.close();
    std::string text = o.finish();
    GInetAddress *group = g_inet_address_new_from_string(GROUP);
    GSocketAddress *to = g_inet_socket_address_new(group, GROUP_PORT);
    g_object_unref(group);
    GError *e = nullptr;
    // A failed send is only logged; start() still succeeds, and probes are answered without the
    // Hello.
    if (g_socket_send_to(socket_, to, text.data(), text.size(), nullptr, &e) < 0) {
        syslog(LOG_WARNING, "WS-Discovery %s not sent: %s", what, e->message);
        g_error_free(e);
    }
    g_object_unref(to);
}

}  // namespace onvif
