// What homing measured, kept across runs of the service in its state directory, so that a service
// that starts again on a head that kept its registers (after a crash, an upgrade, an idle exit)
// keeps the reference. One small key file, replaced atomically on every change.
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

    // The stored results, both axes; false (and *out all not homed) when there are none or the
    // file cannot be read as a whole.
    bool load(mcpt_homing_result out[MCPT_NUM_AXES]) const;
    // Replaces the file; false (logged) when it cannot be written.
    bool save(const mcpt_homing_result in[MCPT_NUM_AXES]) const;

private:
    std::string path_;
    std::string head_file_;
    std::string head_id() const;
};
