// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What homing measured, kept across runs of the service in its state directory, so that a service
// that starts again on a head that kept its registers (after a crash, an upgrade, an idle exit)
// keeps the reference, and a failure of an axis until its next homing. One small key file with a
// format version and a checksum (state_file.h), replaced atomically on every change; a file that
// fails them is refused whole and kept aside (homing.rejected).
#pragma once

#include <string>

#include "mcpt.h"
#include "mcpt_ext.h"

class HomingStore {
public:
    // path: the file; empty: nothing is kept. head_file: a file whose identity (device and inode)
    // tells this head from another one that may take its place (the simulated head's state file:
    // deleting it powers a new head on at the same path); empty for a real head.
    explicit HomingStore(std::string path = "", std::string head_file = "")
        : path_(std::move(path)), head_file_(std::move(head_file))
    {
    }
    const std::string &path() const { return path_; }
    // False when a path is given and no file is there, or one kept for another head: no service has
    // driven this head before.
    bool kept() const;

    // The stored results, both axes, and whether each axis had failed (failed may be null); false
    // (and *out all not homed, nothing failed) when there are none or the file is refused.
    bool load(mcpt_homing_result out[MCPT_NUM_AXES], bool failed[MCPT_NUM_AXES] = nullptr) const;
    // Replaces the file; false (logged) when it cannot be written.
    bool save(const mcpt_homing_result in[MCPT_NUM_AXES], const bool failed[MCPT_NUM_AXES]) const;

private:
    struct Stored {
        std::string head;
        mcpt_homing_result results[MCPT_NUM_AXES] = {};
        bool failed[MCPT_NUM_AXES] = {false, false};
    };
    // The file as a whole; false when there is none or it is refused (then kept aside and logged).
    bool read(Stored *out) const;
    bool save(const mcpt_homing_result in[MCPT_NUM_AXES], const bool failed[MCPT_NUM_AXES],
              const std::string &head) const;
    std::string path_;
    std::string head_file_;
    std::string head_id() const;
};
