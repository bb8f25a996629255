// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "context.h"

#include <cstdio>
#include <cstdlib>

#include "exit_codes.h"
#include "key_file.h"
#include "sim_launch.h"

namespace {
// Indexed by axis number, 0 for pan and 1 for tilt, like every axis argument below; the strings
// are group names in the key file.
const char *const axis_group[2] = {"Pan", "Tilt"};
const char *const backend_group[2] = {"PanMotorBackend", "TiltMotorBackend"};

// Prints a failed library result for one axis and maps it to an exit code, so a caller can return
// this call's value directly.
int report_result(const char *what, int axis, int result)
{
    std::fprintf(stderr, "mcpt: %s %s: library result %d: %s\n", what, axis == 0 ? "pan" : "tilt", result,
                 mcpt_result_text(result));
    return mcpt_exit_for_result(result);
}

// The keys in use and the copy that attaches (NoInitialize forced on).
void take_keys(mcpt_context &ctx, GKeyFile *keys, const std::string &path)
{
    // The context takes ownership of keys and of the copy made here, and frees the pair it held
    // before. So keys must not be the pointer already in ctx.keys.
    GKeyFile *attach = mcpt_attach_keys(keys);
    if (ctx.keys != nullptr)
        g_key_file_free(ctx.keys);
    if (ctx.attach_keys != nullptr)
        g_key_file_free(ctx.attach_keys);
    ctx.keys = keys;
    ctx.attach_keys = attach;
    ctx.key_path = path;
}
}  // namespace

namespace {
// Built on first use and shared by mcpt_hint_options and mcpt_hint; until options are recorded,
// hints carry none.
std::vector<std::string> &hint_options()
{
    static std::vector<std::string> options;
    return options;
}

// A word as a POSIX shell reads it back: quoted unless it is plain.
std::string shell_word(const std::string &w)
{
    // An empty word has to be quoted as well, or the shell would drop it from the command.
    if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=:+,@%") ==
                          std::string::npos)
        return w;
    // A single quote cannot stand inside single quotes, so each one closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : w)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
}  // namespace

void mcpt_hint_options(const std::vector<std::string> &options)
{
    hint_options() = options;
}

// Only the recorded options are quoted; words is appended as it is. With --config and "my keys"
// recorded, "home pan" gives: mcpt --config 'my keys' home pan.
std::string mcpt_hint(const std::string &words)
{
    std::string line = "mcpt";
    for (const std::string &o : hint_options())
        line += " " + shell_word(o);
    return line + " " + words;
}

int mcpt_ctx_keys(mcpt_context &ctx)
{
    if (ctx.keys != nullptr)
        return MCPT_EXIT_OK;
    const char *env = std::getenv("MCPT_CONFIG");
    // An empty MCPT_CONFIG counts as not set. mcpt_ctx_open passes this flag on to the choice of
    // the back end.
    ctx.key_named = !ctx.key_option.empty() || (env != nullptr && *env != '\0');
    std::string path = mcpt_key_file_path(ctx.key_option);
    if (path.empty()) {
        std::fprintf(stderr, "mcpt: no key file found; name one with --config FILE\n");
        return MCPT_EXIT_KEY_FILE;
    }
    std::string error;
    GKeyFile *keys = mcpt_load_key_file(path, &error);
    if (keys == nullptr) {
        std::fprintf(stderr, "mcpt: %s\n", error.c_str());
        return MCPT_EXIT_KEY_FILE;
    }
    take_keys(ctx, keys, path);
    return MCPT_EXIT_OK;
}

int mcpt_ctx_open(mcpt_context &ctx)
{
    if (ctx.head != nullptr)
        return MCPT_EXIT_OK;
    int rc = mcpt_ctx_keys(ctx);
    if (rc != MCPT_EXIT_OK)
        return rc;
    mcpt_head_wish wish;
    wish.mode = ctx.mode;
    wish.force_direct = ctx.force_direct;
    wish.sim = ctx.sim;
    wish.key_named = ctx.key_named;
    wish.key_path = ctx.key_path;
    wish.keys = ctx.keys;
    mcpt_head_choice choice;
    rc = mcpt_choose_head(wish, choice);
    // Below zero is a library result, which needs a message and a mapping; another value that is
    // not OK is already an exit code and is returned unchanged further down.
    if (rc < 0) {
        // mcpt_init reads no key: its -1 is the device node (or its driver) alone.
        std::fprintf(stderr, "mcpt: cannot open the head: library result %d: %s\n", rc,
                     rc == MCPT_ERR_IO ? "the device node /dev/pantilt cannot be opened or its driver refused"
                                       : mcpt_result_text(rc));
        // substr(4) cuts the leading "mcpt" off the hint so that --sim can go first: "mcpt
        // --direct home" becomes "mcpt --sim --direct home".
        const std::string sim_hint = "mcpt --sim" + mcpt_hint(ctx.command_line).substr(4);
        if (!mcpt_sim_loaded())
            std::fprintf(stderr,
                         "mcpt: without a head at /dev/pantilt, run the same on the simulated head: "
                         "%s (or set MCPT_SIM=1)\n",
                         sim_hint.c_str());
        return mcpt_exit_for_result(rc);
    }
    if (rc != MCPT_EXIT_OK)
        return rc;
    // The service's keys replace the loaded ones and the attach copy is rebuilt from them, so
    // later key lookups read what the service uses.
    if (choice.service_keys != nullptr)
        take_keys(ctx, choice.service_keys, choice.key_path);
    ctx.key_path = choice.key_path;
    ctx.head = std::move(choice.head);
    return MCPT_EXIT_OK;
}

// An axis that mcpt_ctx_setup has set up counts too, so attaching never follows a full set-up in
// the same process.
int mcpt_ctx_attach(mcpt_context &ctx, int axis)
{
    int rc = mcpt_ctx_open(ctx);
    if (rc != MCPT_EXIT_OK || ctx.set_up[axis])
        return rc;
    int result = ctx.head->attach(axis, ctx.attach_keys);
    if (result < 0)
        return report_result("set-up", axis, result);
    // Set only after success, so a failed attach is tried again on the next call.
    ctx.set_up[axis] = true;
    return MCPT_EXIT_OK;
}

// Unlike mcpt_ctx_attach, this does not stop at an axis already set up: each call runs the set-up
// again, with the keys as written.
int mcpt_ctx_setup(mcpt_context &ctx, int axis)
{
    int rc = mcpt_ctx_open(ctx);
    if (rc != MCPT_EXIT_OK)
        return rc;
    int result = ctx.head->setup(axis, ctx.keys);
    // The library marks the axis ready whatever the result; the tool only counts a success.
    if (result < 0)
        return report_result("set-up", axis, result);
    ctx.set_up[axis] = true;
    ctx.full[axis] = true;
    return MCPT_EXIT_OK;
}

int32_t mcpt_ctx_key_int(const mcpt_context &ctx, int axis, bool backend, const char *key, int32_t fallback)
{
    if (ctx.keys == nullptr)
        return fallback;
    GError *error = nullptr;
    gint v = g_key_file_get_integer(ctx.keys, backend ? backend_group[axis] : axis_group[axis], key, &error);
    // The error, not the value, tells a failed lookup from a stored 0. A missing key and one that
    // is no integer both give the fallback.
    if (error != nullptr) {
        g_clear_error(&error);
        return fallback;
    }
    return v;
}

int32_t mcpt_ctx_rotation(const mcpt_context &ctx, int axis)
{
    return mcpt_ctx_key_int(ctx, axis, false, "RotationSteps", 0);
}

// No loaded keys, a missing key and an unreadable value all count as false; the lookup error is
// dropped on purpose.
bool mcpt_ctx_ends_joined(const mcpt_context &ctx, int axis)
{
    return ctx.keys != nullptr && g_key_file_get_boolean(ctx.keys, axis_group[axis], "EndsJoined", nullptr) != FALSE;
}

// Does not open the head itself: before mcpt_ctx_open, or when the query fails, the caller gets a
// zeroed result, never a partly filled one.
mcpt_homing_result mcpt_ctx_homing(mcpt_context &ctx, int axis)
{
    mcpt_homing_result r{};
    if (ctx.head == nullptr || ctx.head->homing_result(axis, r) != MCPT_OK)
        r = mcpt_homing_result{};
    return r;
}
