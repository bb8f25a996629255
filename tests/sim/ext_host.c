// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
/*
 * A C host of the extension interface against the simulated head (virtual clock, in this process:
 * the shim's interposers are linked in). It takes the library's messages with a log handler, homes
 * with an observer, reads what homing measured, then cancels a second homing from the observer.
 * This program also defines syslog, so that any message that bypasses the handler is counted.
 *
 *   ext_host KEYFILE
 *
 * Prints one line per failed check and exits 1 when any failed.
 */
#include <glib.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include "mcpt.h"
#include "mcpt_ext.h"

/* The head: sensors of different widths and hysteresis per axis, so that a width taken from the
 * wrong axis or a half width shows. */
static const char HEAD_CONF[] = "[Pan]\nSensorWidth=1024\nSensorHysteresis=4\nStart=3000\n"
                                "[Tilt]\nSensorWidth=1536\nSensorHysteresis=8\nStart=-3000\n";
static const uint32_t SENSOR_WIDTH[MCPT_NUM_AXES] = {1024, 1536};
static const uint32_t SENSOR_HYSTERESIS[MCPT_NUM_AXES] = {4, 8};
static const gint64 MAX_GAP_US = 100000; /* at most this long between two progress calls */

static int failures = 0;
#define CHECK(cond, ...)                                             \
    do {                                                             \
        if (!(cond)) {                                               \
            ++failures;                                              \
            printf("FAILED %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            printf(__VA_ARGS__);                                     \
            printf("\n");                                            \
        }                                                            \
    } while (0)

/* --- Where messages go ------------------------------------------------------------------------ */
static int syslog_calls = 0;
static int handled = 0;
static char last_handled[512];

void syslog(int priority, const char *format, ...)
{
    (void)priority;
    (void)format;
    ++syslog_calls;
}

void __syslog_chk(int priority, int flag, const char *format, ...)
{
    (void)priority;
    (void)flag;
    (void)format;
    ++syslog_calls;
}

static void take_message(int priority, const char *message, void *user)
{
    (void)priority;
    CHECK(user == &handled, "the handler gets its own argument");
    ++handled;
    snprintf(last_handled, sizeof last_handled, "%s", message);
}

/* --- What the observer sees ------------------------------------------------------------------- */
struct watch {
    int calls;
    gint64 last_call_us;
    gint64 longest_gap_us;
    int32_t first_position[MCPT_NUM_AXES];
    int positions_changed[MCPT_NUM_AXES];
    int saw_measuring[MCPT_NUM_AXES];
    int last_phase[MCPT_NUM_AXES];
    int cancel_when_both_move; /* cancel once both axes have searched at speed for 200 ms */
    int searching_calls;
    int cancel_at_first_call;
    gint64 cancelled_at_us; /* 0 until the observer cancelled */
};

static int observe(const mcpt_homing_progress *progress, void *user)
{
    struct watch *w = user;
    const gint64 now = g_get_monotonic_time();
    CHECK(w->cancelled_at_us == 0, "no progress call after the cancel");
    if (w->calls > 0 && now - w->last_call_us > w->longest_gap_us)
        w->longest_gap_us = now - w->last_call_us;
    w->last_call_us = now;
    for (int a = 0; a < MCPT_NUM_AXES; ++a) {
        if (w->calls == 0)
            w->first_position[a] = progress->position[a];
        else if (progress->position[a] != w->first_position[a])
            w->positions_changed[a] = 1;
        if (progress->phase[a] == MCPT_HOMING_MEASURING)
            w->saw_measuring[a] = 1;
        w->last_phase[a] = progress->phase[a];
    }
    ++w->calls;
    if (w->cancel_at_first_call) {
        w->cancelled_at_us = now;
        return 1;
    }
    if (w->cancel_when_both_move && progress->moving[0] && progress->moving[1] &&
        progress->phase[0] == MCPT_HOMING_SEARCHING && progress->phase[1] == MCPT_HOMING_SEARCHING_UP &&
        ++w->searching_calls == 20) {
        w->cancelled_at_us = now;
        return 1;
    }
    return 0;
}

/* --- The head --------------------------------------------------------------------------------- */
static char dir[] = "/tmp/mcpt_ext_host_XXXXXX";
static char state_path[64], conf_path[64];

static int start_head(void)
{
    if (mkdtemp(dir) == NULL)
        return 0;
    snprintf(state_path, sizeof state_path, "%s/state", dir);
    snprintf(conf_path, sizeof conf_path, "%s/head.conf", dir);
    FILE *f = fopen(conf_path, "w");
    if (f == NULL)
        return 0;
    fputs(HEAD_CONF, f);
    fclose(f);
    char prefix[64];
    snprintf(prefix, sizeof prefix, "mcpt_ext_host_%d_", (int)getpid());
    setenv("MCPT_SIM_STATE", state_path, 1);
    setenv("MCPT_SIM_CONFIG", conf_path, 1);
    setenv("MCPT_SIM_CLOCK", "virtual", 1);
    setenv("MCPT_SIM_IPC_PREFIX", prefix, 1);
    return 1;
}

static void remove_head(void)
{
    sem_unlink("wrenfall_pan_lock");
    sem_unlink("wrenfall_tilt_lock");
    shm_unlink("wrenfall_pan_shmem");
    shm_unlink("wrenfall_tilt_shmem");
    remove(state_path);
    remove(conf_path);
    rmdir(dir);
}

static uint32_t distance(uint32_t a, uint32_t b)
{
    return a > b ? a - b : b - a;
}

/* Once a stop from the search speed has run out (it takes about 20 ms), two position queries 50 ms
 * apart agree: the axis stands. A search left running would have moved on by hundreds of steps. */
static int stands_still(mcpt_dev *dev)
{
    int before = 0, after = 0;
    g_usleep(50000);
    mcpt_get_pos(dev, &before);
    g_usleep(50000);
    mcpt_get_pos(dev, &after);
    return before == after;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: ext_host KEYFILE\n");
        return 2;
    }
    GKeyFile *keys = g_key_file_new();
    if (!g_key_file_load_from_file(keys, argv[1], G_KEY_FILE_NONE, NULL) || !start_head()) {
        fprintf(stderr, "ext_host: cannot read %s or make the head's folder\n", argv[1]);
        return 2;
    }

    mcpt_set_log_handler(take_message, &handled);
    mcpt_dev **devs = NULL;
    CHECK(mcpt_init(&devs) == MCPT_NUM_AXES, "init");
    CHECK(mcpt_setup(devs[0], keys) == 0 && mcpt_setup(devs[1], keys) == 0, "set-up of both axes");
    mcpt_homing_result r[MCPT_NUM_AXES];
    for (int a = 0; a < MCPT_NUM_AXES; ++a) {
        CHECK(mcpt_get_homing_result(devs[a], &r[a]) == 0 && r[a].homed == 0 && r[a].sensor_width == 0,
              "axis %d: nothing measured before homing", a);
    }

    /* A homing run, watched. */
    struct watch w;
    memset(&w, 0, sizeof w);
    const gint64 start = g_get_monotonic_time();
    CHECK(mcpt_home_position_observed(devs, observe, &w) == 0, "observed homing succeeds");
    const gint64 run_us = g_get_monotonic_time() - start;
    CHECK(w.calls >= run_us / MAX_GAP_US, "%d calls in %lld us", w.calls, (long long)run_us);
    CHECK(w.longest_gap_us <= MAX_GAP_US, "longest gap %lld us", (long long)w.longest_gap_us);
    for (int a = 0; a < MCPT_NUM_AXES; ++a) {
        CHECK(w.positions_changed[a], "axis %d: the positions shown change", a);
        CHECK(w.saw_measuring[a] && w.last_phase[a] == MCPT_HOMING_DONE, "axis %d: measured, then done (%d)", a,
              w.last_phase[a]);
        CHECK(mcpt_get_homing_result(devs[a], &r[a]) == 0, "axis %d: result", a);
        CHECK(r[a].homed == 1, "axis %d: homed", a);
        CHECK(distance(r[a].sensor_width, SENSOR_WIDTH[a]) <= SENSOR_HYSTERESIS[a],
              "axis %d: width %u, the sensor spans %u", a, r[a].sensor_width, SENSOR_WIDTH[a]);
        CHECK(r[a].speed_comp >= 2048 && r[a].speed_comp <= 2253, "axis %d: factor %u", a, r[a].speed_comp);
    }
    CHECK(syslog_calls == 0 && handled > 0, "messages: %d to syslog, %d to the handler", syslog_calls, handled);

    /* A second run from off the sensors (pan beside it, tilt below it), cancelled while both axes
     * search at the fast speed. */
    CHECK(mcpt_move_dest(devs[0], 20000, 10000, 0) == 0 && mcpt_move_dest(devs[1], 5000, 10000, 0) == 0,
          "moves off the sensors");
    g_usleep(3000000);
    memset(&w, 0, sizeof w);
    w.cancel_when_both_move = 1;
    const int handled_before = handled;
    CHECK(mcpt_home_position_observed(devs, observe, &w) == MCPT_ERR_CANCELLED, "cancelled homing returns -6");
    const gint64 after_cancel_us = g_get_monotonic_time() - w.cancelled_at_us;
    CHECK(w.cancelled_at_us != 0, "the observer saw both axes search");
    CHECK(after_cancel_us < 10000, "returned %lld us after the cancel, within one cycle", (long long)after_cancel_us);
    CHECK(stands_still(devs[0]) && stands_still(devs[1]), "both axes stopped");
    for (int a = 0; a < MCPT_NUM_AXES; ++a) {
        mcpt_homing_result c;
        CHECK(mcpt_get_homing_result(devs[a], &c) == 0 && c.homed == 0 && c.sensor_width == 0,
              "axis %d: not homed after the cancel", a);
        int status = 0, motion = 0;
        mcpt_get_stat(devs[a], &status, &motion);
        CHECK(status == MCPT_STATUS_FAILED, "axis %d: failed after the cancel", a);
    }
    CHECK(handled > handled_before && strstr(last_handled, "cancelled") != NULL, "cancel reported: \"%s\"",
          last_handled);

    /* The measured result taken back as this process's own. */
    for (int a = 0; a < MCPT_NUM_AXES; ++a) {
        mcpt_homing_result back;
        CHECK(mcpt_restore_homing_result(devs[a], &r[a]) == 0, "axis %d: restore", a);
        CHECK(mcpt_get_homing_result(devs[a], &back) == 0 && back.homed == 1 &&
                  back.sensor_width == r[a].sensor_width && back.speed_comp == r[a].speed_comp,
              "axis %d: restored as measured", a);
    }
    CHECK(syslog_calls == 0, "no message reached syslog while the handler was set");

    /* Without a handler the messages go to syslog again. */
    mcpt_set_log_handler(NULL, NULL);
    const int handled_then = handled;
    memset(&w, 0, sizeof w);
    w.cancel_at_first_call = 1;
    CHECK(mcpt_home_position_observed(devs, observe, &w) == MCPT_ERR_CANCELLED && w.calls == 1, "cancelled again");
    CHECK(syslog_calls > 0 && handled == handled_then, "after NULL: %d to syslog, %d more to the handler", syslog_calls,
          handled - handled_then);

    g_key_file_free(keys);
    remove_head();
    printf("%s\n", failures == 0 ? "extension interface as documented" : "extension interface: checks failed");
    return failures == 0 ? 0 : 1;
}
