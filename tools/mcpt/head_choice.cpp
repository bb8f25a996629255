// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "head_choice.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "bus_names.h"
#include "context.h"
#include "exit_codes.h"
#include "head_lock.h"
#include "head_service.h"
#include "key_file.h"
#include "sim_service.h"

namespace {
// Ten minutes. idle_seconds() falls back to this when MCPT_SERVICE_IDLE_SECONDS gives no positive
// number.
constexpr int IDLE_EXIT_SECONDS = 600;

// An unset variable and an empty one both come back as "", so callers only test for empty, and no
// string is built from a null pointer.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string sim_state()
{
    return env("MCPT_SIM_STATE");
}

// A service found on a bus, driving this invocation's head.
struct Located {
    std::unique_ptr<mcpt_head> head;
    mcpt_service_facts facts;
    pid_t pid = 0;
    std::string where;         // the bus, for messages
    bool private_bus = false;  // the bus beside the state file, where the tool starts its service
    // The struct owns its reference to the configuration. With this destructor and a unique_ptr
    // member a Located can be neither copied nor moved, which is why try_bus() fills its out
    // argument member by member.
    ~Located()
    {
        if (facts.configuration != nullptr)
            g_variant_unref(facts.configuration);
    }
};

// Takes the connection; true when the service on it drives this head.
bool try_bus(GDBusConnection *c, const std::string &where, bool private_bus, bool sim, Located &out)
{
    if (c == nullptr)
        return false;
    // The pid is asked before any proxy is made: with no service process on the bus there is
    // nothing to compare, and the connection is released here because nothing else has taken it
    // yet.
    const pid_t pid = mcpt_bus_service_pid(c);
    if (pid <= 0) {
        g_object_unref(c);
        return false;
    }
    Located l;
    l.head = mcpt_head_service(c, &l.facts);
    // Reaching a service is not enough. For the simulated head, the state file it reports must
    // equal this invocation's MCPT_SIM_STATE character for character; for the real head it must
    // report none. On a mismatch out stays untouched.
    if (l.head == nullptr || (sim ? l.facts.simulated_head != sim_state() : !l.facts.simulated_head.empty()))
        return false;
    out.head = std::move(l.head);
    out.facts = l.facts;
    // After the copy above both structs hold the same configuration pointer. Clearing it here
    // leaves out as its one owner; otherwise ~Located() would release the same reference twice.
    l.facts.configuration = nullptr;
    out.pid = pid;
    out.where = where;
    out.private_bus = private_bus;
    return true;
}

// A head that a service holds (the owner lock on its node), and that service as its owner file
// names it. For the real head as a user who may not open the node, the owner file alone tells.
struct Holder {
    bool held = false;  // a service holds the head: no other may start
    mcpt_owner owner;   // pid 0: it named itself nowhere
};

Holder holder()
{
    Holder h;
    mcpt_head_lock probe;
    // The probe only asks about the lock and lets go at once: kept, it would itself keep a service
    // from taking the head.
    const mcpt_lock_state state = probe.take(false);
    probe.release();
    const std::string file = mcpt_owner_file(sim_state());
    // A held lock settles the matter. An unknown one leaves it to the owner file. In the remaining
    // case the head is free and the empty Holder goes back, so an owner file left behind by a
    // service that has ended does not count.
    if (state == mcpt_lock_state::held)
        h.held = true;
    else if (state != mcpt_lock_state::unknown || !mcpt_read_owner(file, &h.owner))
        return h;
    // A service that has just taken the head names its bus once it is connected there.
    if (!mcpt_find_owner(file, h.held ? 15000 : 0, &h.owner))
        h.owner = mcpt_owner();
    // After an unknown lock, the owner found is what makes the head held; when mcpt_find_owner()
    // fails, the owner is reset to pid 0 and the head counts as free. A held lock stays held even
    // when its owner is not known.
    h.held = h.held || h.owner.pid != 0;
    return h;
}

// MCPT_SERVICE_ADDRESS, and after it the address a holder has named, are final: when one applies,
// its result is returned and no other bus is tried. A caller that leaves h out, as
// mcpt_service_command() does, has the lock probed anew; mcpt_choose_head() passes the Holder that
// it needs again afterwards.
bool locate(bool sim, Located &out, const Holder &h = holder())
{
    const std::string address = env("MCPT_SERVICE_ADDRESS");
    if (!address.empty())
        return try_bus(mcpt_bus_connect(address), address, false, sim, out);
    // The service that holds the head, on whatever bus it serves.
    const std::string bus = mcpt_sim_service_bus(sim_state());
    // A holder that has named no address yet falls through to the usual buses below. The service
    // counts as the tool's own only when its address is exactly the bus beside the state file.
    if (h.held && !h.owner.address.empty())
        return try_bus(mcpt_bus_connect(h.owner.address), h.owner.address, sim && h.owner.address == "unix:path=" + bus,
                       sim, out);
    // The socket file is looked for first, so that no connection is tried to a bus that was not
    // started.
    if (sim && access(bus.c_str(), F_OK) == 0 && try_bus(mcpt_bus_connect("unix:path=" + bus), bus, true, sim, out))
        return true;
    if (!sim && try_bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr), "the system bus", false, sim, out))
        return true;
    // GLib may look for or launch a session bus by itself when the environment names none, so this
    // bus is asked only when the variable is set.
    return !env("DBUS_SESSION_BUS_ADDRESS").empty() &&
           try_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), "the session bus", false, sim, out);
}

// The build folder's command that builds the service, for a tool that runs from the build tree.
std::string build_hint()
{
    std::string service = MCPT_BUILD_SERVICE;  // <build>/service/mcptd
    // Each turn cuts off the last path component: /b/service/mcptd becomes /b/service and then /b,
    // the folder that cmake --build takes.
    for (int i = 0; i < 2; ++i)
        service = service.substr(0, service.rfind('/'));
    return "cmake --build " + service + " --target mcptd";
}

int idle_seconds()
{
    const std::string v = env("MCPT_SERVICE_IDLE_SECONDS");
    // atoi() gives 0 for text that does not start with a number, so "abc", "0" and "-5" all lead
    // to 600, while "90" gives 90.
    const int n = v.empty() ? 0 : std::atoi(v.c_str());
    return n > 0 ? n : IDLE_EXIT_SECONDS;
}

// Starts the simulated head's service for this head. False with *error when it cannot.
bool start(const mcpt_head_wish &wish, Located &out, std::string *error)
{
    const std::string mcptd = mcpt_find_file(MCPT_INSTALL_BINDIR "/mcptd", MCPT_BUILD_SERVICE);
    if (mcptd.empty()) {
        *error = "the head service mcptd is not built (build it with: " + build_hint() + ")";
        return false;
    }
    const std::string state = sim_state();
    GDBusConnection *c = mcpt_sim_service_start(state, mcptd, wish.key_path, idle_seconds(), error);
    if (c == nullptr)
        return false;
    // The new service passes the same check as one that was found. Marking its bus as private is
    // what lets a later step end this service.
    if (try_bus(c, mcpt_sim_service_bus(state), true, true, out))
        return true;
    *error = "the head service started on " + mcpt_sim_service_bus(state) + " serves another head";
    return false;
}

// The groups and keys of a key file, as the service publishes them.
using Keys = std::map<std::string, std::map<std::string, std::string>>;

// Values are read as raw text with escapes left as written, so use() compares spelling and not
// meaning: "1" and "01" differ. The maps sort groups and keys, so their order in the file does not
// matter. A group without keys still gets an entry and counts in the comparison.
Keys keys_of(GKeyFile *file)
{
    Keys keys;
    gchar **groups = g_key_file_get_groups(file, nullptr);
    for (gchar **g = groups; *g != nullptr; ++g) {
        std::map<std::string, std::string> &entries = keys[*g];
        gchar **names = g_key_file_get_keys(file, *g, nullptr, nullptr);
        for (gchar **k = names; k != nullptr && *k != nullptr; ++k) {
            gchar *value = g_key_file_get_value(file, *g, *k, nullptr);
            entries[*k] = value != nullptr ? value : "";
            g_free(value);
        }
        g_strfreev(names);
    }
    g_strfreev(groups);
    return keys;
}

Keys keys_of(GVariant *configuration)
{
    Keys keys;
    // A service that published no configuration gives an empty map, which differs from a named key
    // file with at least one group; use() then refuses that file.
    if (configuration == nullptr)
        return keys;
    GVariantIter groups;
    g_variant_iter_init(&groups, configuration);
    const gchar *group = nullptr;
    GVariantIter *entries = nullptr;
    // Each step allocates a new inner iterator, which must be freed before the next one. The & in
    // the format only lends the strings out of the configuration; the maps copy them and so may
    // outlive it.
    while (g_variant_iter_next(&groups, "{&sa{ss}}", &group, &entries)) {
        const gchar *key = nullptr, *value = nullptr;
        std::map<std::string, std::string> &m = keys[group];
        while (g_variant_iter_next(entries, "{&s&s}", &key, &value))
            m[key] = value;
        g_variant_iter_free(entries);
    }
    return keys;
}

// The way back from keys_of(): raw values are written with g_key_file_set_value(), which adds no
// second round of escapes and creates a group on its first key. A group without keys is therefore
// dropped. The caller owns the result.
GKeyFile *key_file_of(const Keys &keys)
{
    GKeyFile *file = g_key_file_new();
    for (const auto &g : keys)
        for (const auto &kv : g.second)
            g_key_file_set_value(file, g.first.c_str(), kv.first.c_str(), kv.second.c_str());
    return file;
}

// A service reads its key file when it starts; one named for this invocation that says something
// else is refused rather than silently ignored.
int refuse_key_file(const mcpt_head_wish &wish, const Located &l)
{
    std::fprintf(stderr,
                 "mcpt: the head service (process %d on %s) uses the key file %s, which differs from %s;\n"
                 "mcpt: it reads its key file when it starts. To use %s,",
                 static_cast<int>(l.pid), l.where.c_str(), l.facts.key_file.c_str(), wish.key_path.c_str(),
                 wish.key_path.c_str());
    if (l.private_bus)
        std::fprintf(stderr, " end the service with 'mcpt --sim service stop' and run the command again\n");
    else
        std::fprintf(stderr, " restart the service with it (mcptd --config FILE, or MCPT_CONFIG in its unit)\n");
    return MCPT_EXIT_KEY_FILE;
}

// Settles which keys count once a service drives the head. A key file that the user named must
// match the service's, or the command is refused before the head is handed over. Without a named
// file the loaded defaults give way to the service's keys, rebuilt in service_keys. For a named
// file that matches, service_keys stays null, since the loaded contents are already the same.
int use(const mcpt_head_wish &wish, Located &l, mcpt_head_choice &choice)
{
    const Keys service = keys_of(l.facts.configuration);
    if (wish.key_named && keys_of(wish.keys) != service)
        return refuse_key_file(wish, l);
    choice.key_path = l.facts.key_file;
    if (!wish.key_named)
        choice.service_keys = key_file_of(service);
    choice.head = std::move(l.head);
    return MCPT_EXIT_OK;
}

bool force_direct(const mcpt_head_wish &wish)
{
    // A value other than empty or "0" forces, so "1" and "no" both do.
    const std::string v = env("MCPT_FORCE_DIRECT");
    return wish.force_direct || (!v.empty() && v != "0");
}

// Drives the head in this process. A shared lock on the node for as long as the process runs keeps a
// service from taking the head meanwhile (other direct hosts share it); a head that a service holds
// is refused, unless forced.
int direct(mcpt_head_choice &choice, const mcpt_head_wish &wish)
{
    static mcpt_head_lock claim;
    // When the claim succeeds, the default Holder skips the owner lookup and its wait. Otherwise
    // holder() finds out who has the head, and a forced run goes on without the claim.
    const Holder h = claim.take(false) == mcpt_lock_state::taken ? Holder() : holder();
    if (h.held && !force_direct(wish)) {
        const std::string &address = h.owner.address;
        const std::string who = h.owner.pid == 0
                                    ? "a process that names no bus"
                                    : "pid " + std::to_string(h.owner.pid) + (address.empty() ? "" : " on " + address);
        const std::string also = address.empty() ? "" : ", or MCPT_SERVICE_ADDRESS=" + address;
        std::fprintf(stderr,
                     "mcpt: the head is served by the head service (%s); drive it through the service: "
                     "the same command without --direct (MCPT_SERVICE=auto)%s\n"
                     "mcpt: for diagnosis only, --force-direct (or MCPT_FORCE_DIRECT=1) drives it in this "
                     "process beside the service, which then does not know what changed\n",
                     who.c_str(), also.c_str());
        return MCPT_EXIT_REFUSED;
    }
    int result = 0;
    choice.head = mcpt_head_direct(&result);
    choice.key_path = wish.key_path;
    return choice.head != nullptr ? MCPT_EXIT_OK : result;
}
}  // namespace

// An empty word means automatic, and on false the caller's mode keeps its former value.
bool mcpt_service_parse_mode(const std::string &word, mcpt_service_mode &mode)
{
    if (word == "auto" || word.empty())
        mode = mcpt_service_mode::automatic;
    else if (word == "direct")
        mode = mcpt_service_mode::direct;
    else if (word == "service")
        mode = mcpt_service_mode::service;
    else
        return false;
    return true;
}

// Works through the choices in order: direct when asked for, else a service that is already there,
// else one started for the simulated head, and last this process. The checks for a held head and
// for a state file that is gone must come before anything is started, because they decide whether
// starting is allowed at all. found and l carry the outcome from step to step, so a started
// service and a found one end in the same use().
int mcpt_choose_head(const mcpt_head_wish &wish, mcpt_head_choice &choice)
{
    if (wish.mode == mcpt_service_mode::direct) {
        g_debug("Driving the head in this process: --direct or MCPT_SERVICE=direct");
        return direct(choice, wish);
    }
    Located l;
    const Holder h = holder();
    bool found = locate(wish.sim, l, h);
    g_debug("The head service for this head: %s%s", found ? "found on " : "none found",
            found    ? l.where.c_str()
            : h.held ? " (but the head is held)"
                     : "");
    const std::string state = sim_state();
    if (!found && h.held) {
        // Another service would only give way, and a direct host would work behind this one's back:
        // the service that holds the head must be reached.
        const std::string told = env("MCPT_SERVICE_ADDRESS");
        // With this variable set, locate() tried only that address, so a service that holds the
        // head on another bus was passed over. The message names both places.
        if (!told.empty() && h.owner.pid != 0)
            std::fprintf(stderr,
                         "mcpt: the head service (%s) is not running on MCPT_SERVICE_ADDRESS=%s; the head is "
                         "served by pid %d on %s (unset MCPT_SERVICE_ADDRESS to use it)\n",
                         MCPT_BUS_NAME, told.c_str(), static_cast<int>(h.owner.pid),
                         h.owner.address.empty() ? "a bus it has not named yet" : h.owner.address.c_str());
        else if (h.owner.pid != 0)
            std::fprintf(stderr,
                         "mcpt: the head is served by the head service (pid %d on %s), which does not "
                         "answer as %s there\n",
                         static_cast<int>(h.owner.pid),
                         h.owner.address.empty() ? "a bus it has not named yet" : h.owner.address.c_str(),
                         MCPT_BUS_NAME);
        else
            std::fprintf(stderr,
                         "mcpt: the head is held by another process, which names itself in no owner file "
                         "(%s)\n",
                         mcpt_owner_file(state).c_str());
        return MCPT_EXIT_TOOL;
    }
    // Asked only after a service was found, because l.pid is 0 until try_bus() fills it. Only a
    // service on the private bus is ended here; another one was started by someone else and is
    // left running.
    if (found && wish.sim && mcpt_sim_service_head_gone(l.pid, state)) {
        if (!l.private_bus) {
            std::fprintf(stderr,
                         "mcpt: the head service (process %d on %s) drives a head whose state file %s is "
                         "gone; restart it for the new head\n",
                         static_cast<int>(l.pid), l.where.c_str(), state.c_str());
            return MCPT_EXIT_TOOL;
        }
        std::fprintf(stderr,
                     "mcpt: the head service drove the head of a state file that is gone (%s); ending it and "
                     "starting one for the new head\n",
                     state.c_str());
        // Lets go of this process's hold on the service before ending it. The pid is a member of
        // its own and stays usable for the call below.
        l.head.reset();
        std::string error;
        if (!mcpt_sim_service_stop(l.pid, mcpt_sim_service_bus(state), &error)) {
            std::fprintf(stderr, "mcpt: %s\n", error.c_str());
            return MCPT_EXIT_TOOL;
        }
        found = false;
    }
    // --service insists on a service that runs: it starts none.
    if (!found && wish.sim && wish.mode == mcpt_service_mode::automatic && env("MCPT_SERVICE_ADDRESS").empty()) {
        std::string error;
        // A failed start is not fatal: found stays false and the command goes on to direct().
        found = start(wish, l, &error);
        if (found)
            std::fprintf(stderr,
                         "mcpt: started the head service for %s (process %d, bus %s); it ends after %d idle "
                         "seconds or with '%s'\n",
                         state.c_str(), static_cast<int>(l.pid), l.where.c_str(), idle_seconds(),
                         mcpt_hint("service stop").c_str());
        else
            std::fprintf(stderr,
                         "mcpt: %s; this invocation drives the head itself, and what a homing measures "
                         "serves only the process that homes\n",
                         error.c_str());
    }
    if (found)
        return use(wish, l, choice);
    g_debug("No head service: driving the head in this process");
    if (wish.mode == mcpt_service_mode::service) {
        std::fprintf(stderr, "mcpt: --service: the head service (%s) is not running for this head%s\n", MCPT_BUS_NAME,
                     wish.sim ? " (without --service, 'mcpt --sim COMMAND' starts one for the simulated head)" : "");
        return MCPT_EXIT_TOOL;
    }
    // direct() tries the lock again, so a service that took the head after holder() was asked
    // above is still noticed.
    return direct(choice, wish);
}

int mcpt_service_command(const mcpt_head_wish &wish, bool stop)
{
    Located l;
    // Finding no service is a success for stop as well as for status, since nothing is left to
    // end.
    if (!locate(wish.sim, l)) {
        std::printf("no head service drives this head\n");
        return MCPT_EXIT_OK;
    }
    const bool gone = wish.sim && mcpt_sim_service_head_gone(l.pid, sim_state());
    if (!stop) {
        std::printf("head service: process %d on %s\nkey file: %s\nhead: %s%s\n", static_cast<int>(l.pid),
                    l.where.c_str(), l.facts.key_file.c_str(),
                    l.facts.simulated_head.empty() ? "the real head" : l.facts.simulated_head.c_str(),
                    gone ? " (that file is gone: the next command starts a service for the new head)" : "");
        return MCPT_EXIT_OK;
    }
    if (!l.private_bus) {
        std::fprintf(stderr,
                     "mcpt: service stop ends only the service that mcpt started for the simulated head; "
                     "this one (process %d on %s) was started otherwise\n",
                     static_cast<int>(l.pid), l.where.c_str());
        return MCPT_EXIT_TOOL;
    }
    l.head.reset();
    std::string error;
    if (!mcpt_sim_service_stop(l.pid, mcpt_sim_service_bus(sim_state()), &error)) {
        std::fprintf(stderr, "mcpt: %s\n", error.c_str());
        return MCPT_EXIT_TOOL;
    }
    std::printf("head service ended (process %d)\n", static_cast<int>(l.pid));
    return MCPT_EXIT_OK;
}
