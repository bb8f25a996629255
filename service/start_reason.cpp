// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "start_reason.h"

namespace {
// Returns a phrase without a capital or full stop, because the messages below put it straight
// after "the shared record". With only record[1] set it reads "holds a set-up of the tilt axis
// alone".
std::string records(const StartFindings &f)
{
    if (f.record[0] && f.record[1])
        return "holds a set-up of both axes";
    if (f.record[0] || f.record[1])
        return std::string("holds a set-up of the ") + (f.record[0] ? "pan" : "tilt") + " axis alone";
    return "holds no set-up";
}
}  // namespace

std::string mcpt_setup_reason(const StartFindings &f)
{
    const bool any_record = f.record[0] || f.record[1];
    // The substitute is worded to fit after "stored in", so an empty path still gives a readable
    // sentence.
    const std::string store = f.store_path.empty() ? "no state directory" : f.store_path;
    // Tested first: stored is set in this case as well, so the next branch would otherwise blame a
    // restart.
    if (f.attach_failed)
        return "Setting the head up: the shared record " + records(f) + " and homing results are stored in " + store +
               ", but the head did not keep its registers (a controller reset, or an axis that would not attach); "
               "the stored reference is void";
    if (f.stored)
        return "Setting the head up afresh: homing results are stored in " + store +
               ", but the library's shared "
               "record " +
               records(f) +
               " (the machine restarted, or the service user's shared memory and "
               "semaphores were removed); a reference the record no longer vouches for is not restored: home again";
    // Only reached with stored false, so the path names where results would be kept. One axis's
    // record is enough.
    if (any_record)
        return "Setting the head up: the shared record " + records(f) +
               ", but no homing results of this head are "
               "stored (" +
               store + "): another host set it up, or the service runs here for the first time";
    return "Setting the head up: a new head (no shared record, no homing results stored in " + store + ")";
}
