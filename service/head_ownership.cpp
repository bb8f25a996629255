// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "head_ownership.h"

#include <gio/gio.h>
#include <syslog.h>
#include <unistd.h>

namespace {
// How long a second service waits for the owner's file to name its bus, for the message.
constexpr int OWNER_WAIT_MS = 2000;

// A failed write is only logged, so the service goes on without a usable owner file: the lock, not
// this file, keeps a second service out.
void write(const std::string &file, const mcpt_owner &owner)
{
    std::string error;
    if (!mcpt_write_owner(file, owner, &error))
        syslog(LOG_WARNING,
               "Cannot write the owner file %s (%s): the tool and the Python package will not "
               "find this service's bus by it",
               file.c_str(), error.c_str());
}
}  // namespace

HeadOwnership::~HeadOwnership()
{
    // Only the file this service wrote, and only while no other has taken its place.
    mcpt_owner owner;
    // A service that was refused the head never sets written_, so it leaves the holder's file
    // alone. The pid is compared because a later owner may have written its own record at the same
    // path.
    if (written_ && mcpt_read_owner(file_, &owner) && owner.pid == getpid())
        unlink(file_.c_str());
}

bool HeadOwnership::take()
{
    switch (lock_.take(true)) {
    case mcpt_lock_state::taken:
        break;
    case mcpt_lock_state::unknown:
        syslog(LOG_ERR, "Cannot open the head: %s", lock_.error().c_str());
        return false;
    case mcpt_lock_state::held_shared:
        syslog(LOG_ERR, "The head is in use by a direct host of the library (mcpt --direct, a Python program); "
                        "start the service once that has ended");
        return false;
    case mcpt_lock_state::held: {
        mcpt_owner owner;
        // The holder takes its lock before it writes the file, so a service starting at nearly the
        // same moment can find the lock held and no file yet; hence the wait.
        if (mcpt_find_owner(file_, OWNER_WAIT_MS, &owner))
            syslog(LOG_ERR, "The head is served by pid %d%s%s; this service exits without touching it",
                   static_cast<int>(owner.pid), owner.address.empty() ? "" : " on ", owner.address.c_str());
        else
            syslog(LOG_ERR,
                   "The head is held by another process, which names itself in no owner file (%s); this "
                   "service exits without touching it",
                   file_.c_str());
        return false;
    }
    }
    // Written only once the lock is held, so two services never write it at once. The address
    // stays empty until publish() fills it in.
    mcpt_owner owner;
    owner.pid = getpid();
    write(file_, owner);
    written_ = true;
    return true;
}

void HeadOwnership::publish(const std::string &address)
{
    // The record is built afresh, so the pid must be set again: the destructor compares it before
    // removing the file.
    mcpt_owner owner;
    owner.pid = getpid();
    owner.address = address;
    write(file_, owner);
}

std::string mcpt_bus_address_of(McptBusKind kind, const std::string &address)
{
    if (kind == McptBusKind::address)
        return address;
    gchar *found = g_dbus_address_get_for_bus_sync(kind == McptBusKind::system ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION,
                                                   nullptr, nullptr);
    // A failed lookup gives null, which becomes an empty string; the reason is dropped, and g_free
    // accepts null.
    std::string out = found != nullptr ? found : "";
    g_free(found);
    return out;
}
