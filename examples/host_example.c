// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
/*
 * A minimal host of the pan/tilt library: open the head, set both axes up from a key file, home
 * them, move the pan axis a quarter turn and poll until it stands still.
 *
 *   cc -std=c11 host_example.c $(pkg-config --cflags --libs mcpt) \
 *      -Wl,-rpath,"$(pkg-config --variable=libdir mcpt)" -o host_example
 *   ./host_example pantilt.conf
 */
#include <mcpt.h>

#include <stdio.h>
#include <syslog.h>

int main(int argc, char **argv)
{
    const char *key_path = argc > 1 ? argv[1] : "pantilt.conf";
    mcpt_dev **devs = NULL;
    GError *error = NULL;
    int status = 0, motion = 0, position = 0;

    openlog("host_example", LOG_PERROR, LOG_USER); /* the library's messages on stderr too */

    GKeyFile *keys = g_key_file_new();
    if (!g_key_file_load_from_file(keys, key_path, G_KEY_FILE_NONE, &error)) {
        fprintf(stderr, "%s: %s\n", key_path, error->message);
        return 1;
    }
    if (mcpt_init(&devs) != MCPT_NUM_AXES)
        return 1;
    mcpt_dev *pan = devs[0], *tilt = devs[1];

    if (mcpt_setup(pan, keys) != MCPT_OK || mcpt_setup(tilt, keys) != MCPT_OK)
        return 1;
    if (mcpt_home_position(devs) != MCPT_OK) /* blocks until both axes are homed */
        return 1;

    if (mcpt_move_dest(pan, 12800, 20000, 'p') != MCPT_OK) /* returns at once */
        return 1;
    /* Poll until the motor stands again; each poll also supervises the move for lost steps. A
     * move that has nothing to do never shows motion, hence the limit on waiting for it to start. */
    int seen_moving = 0;
    for (int polls = 0; polls < 3000; ++polls) {
        g_usleep(20000);
        mcpt_get_stat(pan, &status, &motion);
        if (motion == MCPT_MOTION_MOVING)
            seen_moving = 1;
        else if (seen_moving || polls >= 25)
            break;
    }
    mcpt_get_pos(pan, &position);

    printf("pan at %d, status %s\n", position, status == MCPT_STATUS_OK ? "ok" : "failed");
    g_key_file_free(keys);
    return status == MCPT_STATUS_OK ? 0 : 1;
}
