// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "call_answer.h"

#include "bus_names.h"
#include "exit_codes.h"

namespace {
// Sends the reply to a call that the filter took and lets go of the call and its connection.
void send_for_message(HeadRequest &r, GDBusMessage *reply)
{
    // A set channel means that reply holds the call's own GDBusMessage rather than an invocation;
    // the casts rely on it.
    auto *call = static_cast<GDBusMessage *>(r.reply);
    auto *connection = static_cast<GDBusConnection *>(r.channel);
    if ((g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0)
        g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    // Sending does not take over the reply, so all three references are dropped here, also when
    // the caller asked for no answer.
    g_object_unref(reply);
    g_object_unref(call);
    g_object_unref(connection);
}
}  // namespace

// Result -3 with nothing found gives the prefix, "-3: " and the library's text, without a trailing
// "; ".
std::string failure_text(int result, const std::string &found)
{
    std::string text = MCPT_BUS_RESULT_PREFIX + std::to_string(result) + ": " + mcpt_result_text(result);
    if (!found.empty())
        text += "; " + found;
    return text;
}

void answer_value(HeadRequest &r, GVariant *value)
{
    if (r.reply == nullptr) {
        // Nobody receives this value: sinking claims a floating reference, which the unref then
        // releases.
        if (value != nullptr)
            g_variant_unref(g_variant_ref_sink(value));
        return;
    }
    if (r.channel != nullptr) {
        GDBusMessage *reply = g_dbus_message_new_method_reply(static_cast<GDBusMessage *>(r.reply));
        if (value != nullptr)
            g_dbus_message_set_body(reply, value);
        send_for_message(r, reply);
    } else {
        g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation *>(r.reply), value);
    }
    // The references are used up by now; with both cleared, a second answer does nothing.
    r.reply = nullptr;
    r.channel = nullptr;
}

// A taken message needs the D-Bus error name looked up here, while an invocation hands domain and
// code to GDBus, which names the error.
void answer_error(HeadRequest &r, int code, const std::string &text)
{
    if (r.reply == nullptr)
        return;
    if (r.channel != nullptr)
        send_for_message(r, g_dbus_message_new_method_error_literal(static_cast<GDBusMessage *>(r.reply),
                                                                    mcpt_bus_error_name(code), text.c_str()));
    else
        g_dbus_method_invocation_return_error_literal(static_cast<GDBusMethodInvocation *>(r.reply), MCPT_BUS_ERROR,
                                                      code, text.c_str());
    r.reply = nullptr;
    r.channel = nullptr;
}
