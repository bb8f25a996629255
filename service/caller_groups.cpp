// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "caller_groups.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {
// Travels with the asynchronous lookup and is deleted by on_user. It points to the CallerGroups,
// which must outlive the call, and holds its own copy of the name.
struct Lookup {
    CallerGroups *groups;
    std::string sender;
};
}  // namespace

bool CallerGroups::member(const char *sender)
{
    if (sender == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = known_.find(sender);
    return it != known_.end() && it->second.known == Known::member;
}

void CallerGroups::with_membership(GDBusConnection *connection, const char *sender, std::function<void(bool)> then)
{
    if (sender == nullptr || connection == nullptr) {
        then(false);
        return;
    }
    bool known = false, is_member = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = known_.find(sender);
        // A lookup is already under way: joining its waiting list keeps it to one bus call per
        // sender.
        if (it != known_.end() && it->second.known == Known::asked) {
            it->second.waiting.push_back(std::move(then));
            return;
        }
        known = it != known_.end();
        if (known) {
            is_member = it->second.known == Known::member;
        } else {
            // Callers come and go: forget those that have answers when there are too many.
            if (known_.size() >= MAX_KNOWN)
                for (auto e = known_.begin(); e != known_.end();)
                    e = e->second.known == Known::asked ? std::next(e) : known_.erase(e);
            // The new entry starts as asked, which makes later calls wait. The pruning above
            // spares asked entries, or their waiting callbacks would be lost: of 4096 entries with
            // 3 asked, 4093 go.
            known_[sender].waiting.push_back(std::move(then));
        }
    }
    // Runs after the lock is released, so the callback may use this object again without a
    // deadlock.
    if (known) {
        then(is_member);
        return;
    }
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_user, new Lookup{this, sender});
}

void CallerGroups::on_user(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *lookup = static_cast<Lookup *>(data);
    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    guint32 uid = 0;
    const bool known = r != nullptr;
    if (r != nullptr) {
        g_variant_get(r, "(u)", &uid);
        g_variant_unref(r);
    }
    CallerGroups *self = lookup->groups;
    // A failed lookup counts as an outsider. The group query can be slow, so it is made before the
    // lock is taken.
    const bool is_member = known && self->uid_is_member(static_cast<uid_t>(uid));
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        Entry &e = self->known_[lookup->sender];
        e.known = is_member ? Known::member : Known::outsider;
        // Taking the callbacks out under the lock lets each run once, without the lock held.
        waiting.swap(e.waiting);
    }
    for (auto &then : waiting)
        then(is_member);
    delete lookup;
}

bool CallerGroups::uid_is_member(uid_t uid) const
{
    if (uid == 0 || uid == getuid())
        return true;
    const group *g = getgrnam(group_.c_str());
    const passwd *p = getpwuid(uid);
    if (g == nullptr || p == nullptr)
        return false;
    const gid_t wanted = g->gr_gid;
    int count = 64;
    std::vector<gid_t> gids(static_cast<size_t>(count));
    // With too small an array getgrouplist fails and sets count to the number needed: for 70
    // groups the first try with 64 fails and the second has room. The primary group is in the list
    // too.
    if (getgrouplist(p->pw_name, p->pw_gid, gids.data(), &count) < 0) {
        gids.resize(static_cast<size_t>(count));
        if (getgrouplist(p->pw_name, p->pw_gid, gids.data(), &count) < 0)
            return false;
    }
    // Only the first count entries are filled in; the array may be longer.
    for (int i = 0; i < count; ++i)
        if (gids[static_cast<size_t>(i)] == wanted)
            return true;
    return false;
}
