// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The service's hold on its head: an exclusive lock on the head's device node, taken before anything
// else touches the head or a bus, so that one head has one service whatever bus each serves on; and
// the owner file beside it, which tells the tool and the Python package where the service serves
// (host/head_lock.h). The file goes at a clean exit; the lock goes with the process.
#pragma once

#include <string>

#include "bus_connection.h"
#include "head_lock.h"

class HeadOwnership {
public:
    // sim_state: the simulated head's state file; empty for the real head.
    explicit HeadOwnership(const std::string &sim_state) : file_(mcpt_owner_file(sim_state)) {}
    ~HeadOwnership();
    HeadOwnership(const HeadOwnership &) = delete;
    HeadOwnership &operator=(const HeadOwnership &) = delete;

    // Takes the head and writes the owner file without an address. False (logged: who holds the
    // head) when another process holds it or the node cannot be opened.
    bool take();
    // Names the bus the service serves on in the owner file.
    void publish(const std::string &address);

private:
    mcpt_head_lock lock_;
    std::string file_;
    bool written_ = false;
};

// The D-Bus address of the bus of that kind (the address itself for McptBusKind::address).
std::string mcpt_bus_address_of(McptBusKind kind, const std::string &address);
