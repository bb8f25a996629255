// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_client/call_result.h"

namespace mcpt_client {

namespace {
// Failures that mean the service is not there (or no longer is) rather than that it refused.
bool means_absent(const GError *error, const std::string &name)
{
    if (error->domain == G_IO_ERROR &&
        (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_CONNECTION_CLOSED))
        return true;
    static const char *const gone[] = {
        "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.NoReply",        "org.freedesktop.DBus.Error.Disconnected",
        "org.freedesktop.DBus.Error.UnknownObject",
    };
    for (const char *g : gone)
        if (name == g)
            return true;
    return false;
}
}  // namespace

uint64_t CallResult::move_id(int index) const
{
    if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE_TUPLE) ||
        static_cast<gsize>(index) >= g_variant_n_children(reply.get()))
        return 0;
    g_autoptr(GVariant) child = g_variant_get_child_value(reply.get(), static_cast<gsize>(index));
    return g_variant_is_of_type(child, G_VARIANT_TYPE_UINT64) ? g_variant_get_uint64(child) : 0;
}

CallResult CallResult::absent()
{
    CallResult r;
    r.code = CALL_ABSENT;
    r.error = MCPT_CLIENT_ABSENT_ERROR;
    r.message = "the head service is not on the bus";
    return r;
}

CallResult CallResult::of(GVariant *reply, GError *error)
{
    CallResult r;
    if (error == nullptr) {
        if (reply != nullptr)
            r.reply = std::shared_ptr<GVariant>(reply, g_variant_unref);
        return r;
    }
    if (reply != nullptr)
        g_variant_unref(reply);
    (void)MCPT_BUS_ERROR;  // registered, so that the service's errors arrive with their codes
    g_autofree gchar *remote = g_dbus_error_get_remote_error(error);
    r.error = remote != nullptr ? remote : "";
    if (error->domain == MCPT_BUS_ERROR)
        r.code = error->code;
    else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS))
        r.code = CALL_INVALID_ARGS;
    else if (means_absent(error, r.error))
        r.code = CALL_ABSENT;
    else
        r.code = CALL_FAILED;
    // Every failure has a name, also one that never reached the service (a local timeout).
    if (r.error.empty())
        r.error = r.code == CALL_ABSENT ? MCPT_CLIENT_ABSENT_ERROR : "org.freedesktop.DBus.Error.Failed";
    g_dbus_error_strip_remote_error(error);
    r.message = error->message;
    g_error_free(error);
    return r;
}

}  // namespace mcpt_client
