/*
 * Answers WS-Discovery probes over UDP and announces the device's arrival and departure. Once
 * start has opened the socket and attached it to the GLib main loop, on_readable takes each
 * datagram, works out the service address for that sender and sends back whatever answer builds.
 * Replies and announcements are put together from the same envelope, header and endpoint helpers,
 * and they share one message counter. The socket opened by start carries both, so nothing can be
 * announced before it.
 */
#include "discovery.h"

#include <syslog.h>

#include "device_service.h"
#include "soap_request.h"
#include "xml_ns.h"
#include "xml_out.h"

namespace onvif {

namespace {
constexpr const char GROUP[] = "239.255.255.250";
constexpr int GROUP_PORT = 3702;
// Announcements are addressed to this URN, since they have no single receiver; probe replies use
// the anonymous role below.
constexpr const char TO_DISCOVERY[] = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr const char ANONYMOUS[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
// The prefixes inside this text resolve only through the declarations in open_envelope, so the two
// must change together.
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
    gchar **items = g_strsplit_set(list.c_str(), " \t\r\n", -1);
    bool match = false;
    for (gchar **i = items; *i != nullptr && !match; ++i) {
        std::string qname = *i;
        // Two separators in a row make g_strsplit_set yield an empty item.
        if (qname.empty())
            continue;
        size_t colon = qname.find(':');
        std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
        std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
        // The prefix is the sender's own choice, so the URI behind it is compared: "x:Device"
        // matches if x is bound to the device namespace. A null prefix looks up the default
        // namespace, and an undeclared prefix leaves uri empty.
        xmlNs *n = xmlSearchNs(types->doc, const_cast<xmlNode *>(types),
                               prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
        std::string uri = n != nullptr && n->href != nullptr ? reinterpret_cast<const char *>(n->href) : "";
        match = (local == "NetworkVideoTransmitter" && uri == ns::NETWORK) || (local == "Device" && uri == ns::DEVICE);
    }
    g_strfreev(items);
    return match;
}

// Leaves s:Envelope open; the caller closes it after the body.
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
    GSocket *s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
    std::string out = "127.0.0.1";
    // Connecting a datagram socket sends nothing; it only makes the system choose a route and with
    // it a local address. If any step fails, the loopback address stands.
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

std::string device_uuid(const Config &c)
{
    std::string seed = c.hardware_id + "/" + c.serial_number;
    gchar *sha = g_compute_checksum_for_string(G_CHECKSUM_SHA1, seed.c_str(), -1);
    std::string h = sha;
    g_free(sha);
    // A name-based UUID (version 5 layout) from the digest.
    h[12] = '5';
    // Keeps the digit's low two bits and sets the variant bits above them: 'f' is 15, 15 & 3 is 3,
    // giving 'b'; '4' gives '8'.
    h[16] = "89ab"[g_ascii_xdigit_value(h[16]) & 3];
    // Uses the first 32 of the digest's 40 hex digits; the two digits set above open the third and
    // fourth groups.
    return "urn:uuid:" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20, 12);
}

// The config is kept by reference and read again for the scopes of later messages, so it must
// outlive this object. The address is computed once, here.
Discovery::Discovery(const Config &config, int http_port)
    : config_(config), http_port_(http_port), address_(device_uuid(config)),
      instance_id_(static_cast<unsigned long long>(g_get_real_time() / G_USEC_PER_SEC))
{
}

Discovery::~Discovery()
{
    // Bye needs the socket, so it goes out before anything is released.
    if (socket_ != nullptr && config_.hello)
        announce("Bye");
    if (source_ != nullptr) {
        // Destroying the source detaches it from the main loop, so on_readable can't be called
        // with a dangling pointer; the unref then gives up the reference held here.
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    g_clear_object(&socket_);
}

bool Discovery::start(std::string *error)
{
    GError *e = nullptr;
    socket_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &e);
    GInetAddress *any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *bind_to = g_inet_socket_address_new(any, static_cast<guint16>(config_.discovery_port));
    g_object_unref(any);
    // Bind is skipped when there is no socket, which keeps the first error in e.
    bool ok = socket_ != nullptr && g_socket_bind(socket_, bind_to, TRUE, &e);
    g_object_unref(bind_to);
    if (ok && config_.multicast) {
        GInetAddress *group = g_inet_address_new_from_string(GROUP);
        ok = g_socket_join_multicast_group(socket_, group, FALSE, nullptr, &e);
        g_object_unref(group);
    }
    if (!ok) {
        *error = e != nullptr ? e->message : "cannot open the discovery socket";
        g_clear_error(&e);
        return false;
    }
    GSocketAddress *bound = g_socket_get_local_address(socket_, nullptr);
    // Read back from the socket because a configured port of 0 lets the system choose.
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    // A wakeup with no datagram left to read must not stall the main loop.
    g_socket_set_blocking(socket_, FALSE);
    source_ = g_socket_create_source(socket_, G_IO_IN, nullptr);
    // GLib calls a socket source's callback with three arguments, unlike a plain GSourceFunc; the
    // detour through void (*)() only serves the cast.
    g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_readable)), this,
                          nullptr);
    g_source_attach(source_, nullptr);
    if (config_.hello)
        announce("Hello");
    return true;
}

gboolean Discovery::on_readable(GSocket *socket, GIOCondition, gpointer data)
{
    auto *self = static_cast<Discovery *>(data);
    char buffer[16384];
    GSocketAddress *from = nullptr;
    // Takes one datagram per call; if more are waiting, the source fires again. A receive error
    // gives a negative n and falls through to the return, which keeps the source alive.
    gssize n = g_socket_receive_from(socket, &from, buffer, sizeof buffer, nullptr, nullptr);
    if (n > 0 && from != nullptr && G_IS_INET_SOCKET_ADDRESS(from)) {
        std::string xaddr = "http://" + local_address_towards(from) + ":" + std::to_string(self->http_port_) + "/onvif/device_service";
        std::string reply = self->answer(buffer, static_cast<size_t>(n), xaddr);
        if (!reply.empty())
            g_socket_send_to(socket, from, reply.data(), reply.size(), nullptr, nullptr);
    }
    g_clear_object(&from);
    return G_SOURCE_CONTINUE;
}

std::string Discovery::answer(const char *data, size_t length, const std::string &xaddr)
{
    SoapRequest probe;
    if (probe.parse(data, length) != SoapRequest::Parse::ok || !xml_is(probe.operation(), ns::DISCOVERY, "Probe"))
        return "";
    const xmlNode *types = xml_child(probe.operation(), "Types");
    if (types != nullptr && !types_match(types))
        return "";
    // The probe's MessageID, read from its header (the parser keeps the whole document).
    const xmlNode *probe_header = probe.operation()->parent != nullptr ? probe.operation()->parent->prev : nullptr;
    // Whitespace or comments may sit between Header and Body, so this walks back to the nearest
    // element, ending at null if there is none.
    while (probe_header != nullptr && probe_header->type != XML_ELEMENT_NODE)
        probe_header = probe_header->prev;
    const std::string relates = xml_child_text(probe_header, "MessageID");

    XmlOut o;
    open_envelope(o);
    // Reached only for a matching probe, so ignored datagrams use up no message number.
    header(o, ANONYMOUS, "ProbeMatches", relates);
    o.open("s:Body");
    o.open("d:ProbeMatches");
    o.open("d:ProbeMatch");
    endpoint(o, address_);
    o.leaf("d:Types", TYPES);
    o.leaf("d:Scopes", scopes_text(config_));
    o.leaf("d:XAddrs", xaddr);
    o.leaf("d:MetadataVersion", "1");
    // Closes, innermost first, ProbeMatch, ProbeMatches, Body and Envelope.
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
    // Incremented before use, so the first message of an instance is number 1, whether it is a
    // Hello or a reply.
    o.attr("MessageNumber", std::to_string(++message_number_));
    o.close();
    o.close();
}

// The word passed in becomes both the end of the action URI and the name of the body element.
void Discovery::announce(const char *what)
{
    XmlOut o;
    open_envelope(o);
    header(o, TO_DISCOVERY, what, "");
    o.open("s:Body");
    o.open((std::string("d:") + what).c_str());
    endpoint(o, address_);
    // A Bye carries the endpoint alone.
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
    // A failed send is only logged, so start still succeeds when its Hello can't go out.
    if (g_socket_send_to(socket_, to, text.data(), text.size(), nullptr, &e) < 0) {
        syslog(LOG_WARNING, "WS-Discovery %s not sent: %s", what, e->message);
        g_error_free(e);
    }
    g_object_unref(to);
}

}  // namespace onvif
