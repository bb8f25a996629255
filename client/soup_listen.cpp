#include "mcpt_client/soup_listen.h"

namespace mcpt_client {

bool soup_listen(SoupServer *server, const std::string &host, int port, int *bound_port, std::string *bound,
                 std::string *error)
{
    g_autoptr(GInetAddress) address = g_inet_address_new_from_string(host.c_str());
    if (address == nullptr) {
        *error = "not an IP address: " + host;
        return false;
    }
    g_autoptr(GSocketAddress) wanted = g_inet_socket_address_new(address, static_cast<guint16>(port));
    g_autoptr(GError) e = nullptr;
    if (!soup_server_listen(server, wanted, static_cast<SoupServerListenOptions>(0), &e)) {
        *error = e->message;
        return false;
    }
    // The port actually bound (port 0 becomes the one the system picked).
    int got = port;
    GSList *uris = soup_server_get_uris(server);
    for (GSList *u = uris; u != nullptr; u = u->next)
        got = g_uri_get_port(static_cast<GUri *>(u->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (bound_port != nullptr)
        *bound_port = got;
    *bound = host + ":" + std::to_string(got);
    g_debug("Listening on %s", bound->c_str());
    return true;
}

}  // namespace mcpt_client
