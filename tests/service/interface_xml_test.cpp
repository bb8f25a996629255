// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What the running service presents on the bus is the interface XML, member by member.
#include <sstream>
#include <vector>

#include "service_fixture.h"

using namespace servicetest;

namespace {
// A readable, complete description of an interface: methods with their arguments, signals,
// properties with their types and access.
std::string describe(const GDBusInterfaceInfo *i)
{
    // The caller compares two of these texts as plain strings, so whatever is written here is what
    // the test can tell apart. Members appear in the order of the XML: the same methods in another
    // order give a different text.
    std::ostringstream s;
    s << "interface " << i->name << "\n";
    // GLib ends each of these arrays with a null entry and leaves the array pointer itself null
    // when an interface has no such members, so both are checked before a name is read. The loops
    // below follow the same pattern.
    for (GDBusMethodInfo **m = i->methods; m != nullptr && *m != nullptr; ++m) {
        s << " method " << (*m)->name << "(";
        for (GDBusArgInfo **a = (*m)->in_args; a != nullptr && *a != nullptr; ++a)
            s << " in " << (*a)->signature << " " << (*a)->name;
        for (GDBusArgInfo **a = (*m)->out_args; a != nullptr && *a != nullptr; ++a)
            s << " out " << (*a)->signature << " " << (*a)->name;
        s << " )\n";
    }
    for (GDBusSignalInfo **g = i->signals; g != nullptr && *g != nullptr; ++g) {
        s << " signal " << (*g)->name << "(";
        for (GDBusArgInfo **a = (*g)->args; a != nullptr && *a != nullptr; ++a)
            s << " " << (*a)->signature << " " << (*a)->name;
        s << " )\n";
    }
    for (GDBusPropertyInfo **p = i->properties; p != nullptr && *p != nullptr; ++p) {
        // The flags print as GLib's bit mask: 1 for readable, 2 for writable, so a property that
        // is both shows 3.
        s << " property " << (*p)->name << " " << (*p)->signature << " flags " << (*p)->flags;
        for (GDBusAnnotationInfo **a = (*p)->annotations; a != nullptr && *a != nullptr; ++a)
            s << " " << (*a)->key << "=" << (*a)->value;
        s << "\n";
    }
    return s.str();
}

// Returns a node that the caller owns and must unref. On malformed XML it records a failure and
// returns null, so callers assert on the result before using it.
GDBusNodeInfo *parse(const std::string &xml)
{
    GError *error = nullptr;
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    // EXPECT and not ASSERT: a fatal GoogleTest assertion returns without a value, which does not
    // compile in a function that returns a pointer.
    EXPECT_NE(node, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return node;
}

class Introspection : public ServiceTest {};
}  // namespace

TEST_F(Introspection, EveryObjectPresentsItsInterfaceAsTheXmlDescribesIt)
{
    GDBusNodeInfo *source = parse(simtest::read_file(MCPT_INTERFACE_XML));
    ASSERT_NE(source, nullptr);
    struct Object {
        const char *path;
        std::vector<const char *> interfaces;
    };
    const Object objects[] = {{MCPT_BUS_MANAGER_PATH, {MANAGER, "io.wrenfall.PanTilt1.Presets", REGISTERS}},
                              {axis_path(0), {AXIS, REGISTERS}},
                              {axis_path(1), {AXIS, REGISTERS}}};
    for (const Object &o : objects) {
        GVariant *r = client->ok(o.path, "org.freedesktop.DBus.Introspectable", "Introspect");
        ASSERT_NE(r, nullptr);
        const gchar *xml = nullptr;
        // The "&s" format lends a pointer into the reply instead of copying the string, so the
        // reply may be released only after the XML has been parsed.
        g_variant_get(r, "(&s)", &xml);
        GDBusNodeInfo *live = parse(xml);
        g_variant_unref(r);
        ASSERT_NE(live, nullptr);
        for (const char *interface : o.interfaces) {
            // Both lookups return pointers into their node trees. They are not released one by one
            // and stay valid until the trees are unreffed.
            const GDBusInterfaceInfo *want = g_dbus_node_info_lookup_interface(source, interface);
            const GDBusInterfaceInfo *got = g_dbus_node_info_lookup_interface(live, interface);
            ASSERT_NE(want, nullptr) << interface;
            ASSERT_NE(got, nullptr) << o.path << " lacks " << interface;
            EXPECT_EQ(describe(got), describe(want)) << o.path;
        }
        // The standard interfaces come with them; nothing else is exported there.
        for (GDBusInterfaceInfo **i = live->interfaces; *i != nullptr; ++i) {
            // Starts out true for a standard interface. Otherwise one match in the object's list
            // is enough, and an interface that is in neither group fails by name.
            bool listed = g_str_has_prefix((*i)->name, "org.freedesktop.DBus.");
            for (const char *interface : o.interfaces)
                listed = listed || std::string((*i)->name) == interface;
            EXPECT_TRUE(listed) << o.path << ": " << (*i)->name;
        }
        // The prefix test above would also pass if no standard interface were there at all, so
        // this one is asked for explicitly.
        EXPECT_NE(g_dbus_node_info_lookup_interface(live, "org.freedesktop.DBus.Properties"), nullptr);
        g_dbus_node_info_unref(live);
    }
    g_dbus_node_info_unref(source);
}
