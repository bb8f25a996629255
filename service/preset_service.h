// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The presets on the bus: the Presets interface on the manager object. Saving reads where both axes
// stand from the last published state (SavePresetAt takes the positions it is given, inside each
// axis's travel); going to a preset queues a MoveTo per axis with the head
// owner and answers once both have started (or one was refused).
#pragma once

#include <gio/gio.h>

#include "bus_service.h"
#include "preset_store.h"

class PresetService {
public:
    PresetService(BusService &service, PresetStore store);
    ~PresetService();
    PresetService(const PresetService &) = delete;
    PresetService &operator=(const PresetService &) = delete;

    bool export_object(GDBusConnection *connection, std::string *error);

private:
    static gboolean on_save(McptBusPresets *, GDBusMethodInvocation *invocation, const gchar *name, gpointer self);
    static gboolean on_save_at(McptBusPresets *, GDBusMethodInvocation *invocation, const gchar *name, gint pan,
                               gint tilt, gpointer self);
    static gboolean on_goto(McptBusPresets *, GDBusMethodInvocation *invocation, const gchar *name, guint speed,
                            gpointer self);
    static gboolean on_remove(McptBusPresets *, GDBusMethodInvocation *invocation, const gchar *name, gpointer self);
    // False (and the invocation answered) when an axis is not set up or homed, or the head is busy.
    bool head_refuses(GDBusMethodInvocation *invocation, bool moving_refused) const;
    // Stores the preset, publishes the set and answers the invocation.
    gboolean keep(GDBusMethodInvocation *invocation, const std::string &name, const PresetPositions &at);
    void publish();

    BusService &service_;
    PresetStore store_;
    McptBusPresets *skeleton_ = nullptr;
};
