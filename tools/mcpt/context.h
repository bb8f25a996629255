// What one mcpt process knows: the key file, the library's handles and which axes it has set up.
//
// The library keeps no state across processes except the shared record (power modes, speed limit)
// and the controller itself. Each process therefore starts with mcpt_init and sets each axis up
// before using it, in one of two ways:
//  - full set-up (the `setup` and `home` subcommands): mcpt_setup with the key file as written,
//    which programs the register tables and so sets the position counter to 0;
//  - attaching (every other subcommand): mcpt_setup with NoInitialize forced on, which reads the
//    keys and leaves the controller and the position where earlier processes left them.
// A session (`mcpt session`) runs many subcommands in one process, so homing's measured sensor
// width and speed compensation serve the moves that follow it.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>

#include "mcpt.h"

struct mcpt_context {
    std::string key_option;          // --config, if given
    std::string key_path;            // the key file in use
    GKeyFile *keys = nullptr;        // as written by the user
    GKeyFile *attach_keys = nullptr; // the same with NoInitialize=true in both axis groups
    mcpt_dev **devs = nullptr;       // after mcpt_init
    bool set_up[2] = {false, false}; // mcpt_setup ran in this process (either way)
    bool full[2] = {false, false};   // ... as a full set-up
    bool echo = false;               // session: print each command before running it
    std::string command_line;        // the subcommand as typed, with its arguments (for hints)
};

// Loads the key file once (--config, $MCPT_CONFIG, the installed example, the source example).
// Returns an exit code; messages go to stderr.
int mcpt_ctx_keys(mcpt_context &ctx);

// mcpt_init once per process. Returns an exit code.
int mcpt_ctx_open(mcpt_context &ctx);

// Makes the axis usable: attaches it unless this process has set it up already. Exit code.
int mcpt_ctx_attach(mcpt_context &ctx, int axis);

// Full set-up of the axis from the key file as written. Exit code.
int mcpt_ctx_setup(mcpt_context &ctx, int axis);

// RotationSteps of the axis from the key file (0 when unreadable).
int32_t mcpt_ctx_rotation(const mcpt_context &ctx, int axis);

// An integer key of the axis's group or backend group, or fallback.
int32_t mcpt_ctx_key_int(const mcpt_context &ctx, int axis, bool backend, const char *key, int32_t fallback);

// The directory holding the running executable.
std::string mcpt_exe_dir();

// A file that ships with the tool: beside the installed prefix (<exe>/../<installed_rel>) or, in the
// build tree, at build_path. Empty when neither exists.
std::string mcpt_find_file(const char *installed_rel, const char *build_path);
