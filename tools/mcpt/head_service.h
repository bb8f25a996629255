// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The service back end: the head service through the client layer's HeadClient (mcpt_client/),
// each call blocking.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "head.h"

// What the tool needs to know of a service before it uses it.
struct mcpt_service_facts {
    std::string simulated_head;         // the state file it drives, empty for a real head
    std::string key_file;               // the key file it set the axes up from
    GVariant *configuration = nullptr;  // that file's groups and keys, a{sa{ss}} (owned)
};

// The service on that connection, or null when none owns the name there. Takes the connection.
std::unique_ptr<mcpt_head> mcpt_head_service(GDBusConnection *connection, mcpt_service_facts *facts);
