// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The objects as a generic client finds them: the standard ObjectManager at the manager's path, as
// GDBusObjectManagerClient reads it, with each axis an object of its own, and the manager's list.
#include "service_fixture.h"

using namespace servicetest;

namespace {
class ObjectManager : public ServiceTest {};
}  // namespace

TEST_F(ObjectManager, ListsEachAxisWithItsInterfacesAndFollowsItsProperties)
{
    GError *error = nullptr;
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusObjectManager *objects = g_dbus_object_manager_client_new_sync(
        client->connection(), G_DBUS_OBJECT_MANAGER_CLIENT_FLAGS_DO_NOT_AUTO_START, MCPT_BUS_NAME,
        MCPT_BUS_MANAGER_PATH, nullptr, nullptr, nullptr, nullptr, &error);
    g_main_context_pop_thread_default(context);
    ASSERT_NE(objects, nullptr) << (error != nullptr ? error->message : "");
    for (int axis : {0, 1}) {
        SCOPED_TRACE(axis_path(axis));
        GDBusObject *object = g_dbus_object_manager_get_object(objects, axis_path(axis));
        ASSERT_NE(object, nullptr);
        GDBusInterface *a = g_dbus_object_get_interface(object, AXIS);
        GDBusInterface *r = g_dbus_object_get_interface(object, REGISTERS);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(r, nullptr);
        GVariant *name = g_dbus_proxy_get_cached_property(G_DBUS_PROXY(a), "Name");
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(g_variant_get_string(name, nullptr), axis == 0 ? "pan" : "tilt");
        g_variant_unref(name);
        g_object_unref(a);
        if (r != nullptr)
            g_object_unref(r);
        g_object_unref(object);
    }
    GList *all = g_dbus_object_manager_get_objects(objects);
    EXPECT_EQ(g_list_length(all), 2u);
    g_list_free_full(all, g_object_unref);

    // The proxies follow the properties: a move shows in the one the manager client made.
    GDBusInterface *pan = g_dbus_object_manager_get_interface(objects, axis_path(0), AXIS);
    ASSERT_NE(pan, nullptr);
    ASSERT_NE(client->move(0, "MoveTo", g_variant_new("(ius)", 5000, 20000u, "short")), 0u);
    bool followed = false;
    for (int i = 0; i < 60000 && !followed; ++i) {
        while (g_main_context_iteration(context, FALSE)) {
        }
        GVariant *p = g_dbus_proxy_get_cached_property(G_DBUS_PROXY(pan), "Position");
        followed = p != nullptr && g_variant_get_int32(p) == 5000;
        if (p != nullptr)
            g_variant_unref(p);
        if (!followed)
            g_usleep(1000);
    }
    EXPECT_TRUE(followed);
    g_object_unref(pan);

    // The manager's own list names the same objects.
    GVariant *axes = client->property(MCPT_BUS_MANAGER_PATH, MANAGER, "Axes");
    ASSERT_NE(axes, nullptr);
    gsize n = 0;
    const gchar **paths = g_variant_get_objv(axes, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(paths[0], axis_path(0));
    EXPECT_STREQ(paths[1], axis_path(1));
    g_free(paths);
    g_variant_unref(axes);
    g_object_unref(objects);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
}
