// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Who calls: a member of the callers' group (or root, or the service's own user), whose Polls read
// the head, or an outsider, whose Polls are answered from the last published state so that no
// outsider's flood of Polls costs a transfer or queues before the members' calls. A caller is
// looked up once (the bus tells its user), asynchronously; its first calls wait for the answer.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CallerGroups {
public:
    // group: the name of the callers' group.
    explicit CallerGroups(std::string group) : group_(std::move(group)) {}

    // Whether the caller (a unique bus name) is a member; false while unknown. Any thread.
    bool member(const char *sender);
    // Calls then(member) once the caller is known: at once, or when the bus has answered (on the
    // main loop's thread, which calls this).
    void with_membership(GDBusConnection *connection, const char *sender, std::function<void(bool)> then);

private:
    enum class Known { asked, member, outsider };
    struct Entry {
        Known known = Known::asked;
        std::vector<std::function<void(bool)>> waiting;  // while asked
    };
    static void on_user(GObject *source, GAsyncResult *result, gpointer data);
    bool uid_is_member(uid_t uid) const;
    // The callers known: bounded, since callers come and go (cleared when it grows beyond).
    static constexpr size_t MAX_KNOWN = 4096;
    std::string group_;
    std::mutex mutex_;
    std::map<std::string, Entry> known_;
};
