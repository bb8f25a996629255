// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "bus_connection.h"

// Turns the requested kind of bus into an address string and opens a private client connection to
// it. Both steps report through the same GError, which becomes the caller's text.
GDBusConnection *mcpt_bus_open(McptBusKind kind, const std::string &address, std::string *error)
{
    GError *e = nullptr;
    gchar *where = kind == McptBusKind::address
                       ? g_strdup(address.c_str())
                       : g_dbus_address_get_for_bus_sync(
                             kind == McptBusKind::system ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, &e);
    GDBusConnection *bus = nullptr;
    // A failed lookup has already filled e, and a GError must not be set twice, so connecting is
    // skipped.
    if (where != nullptr)
        bus = g_dbus_connection_new_for_address_sync(
            where,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e);
    g_free(where);
    if (bus == nullptr) {
        *error = e != nullptr ? e->message : "no bus";
        g_clear_error(&e);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}
