/*
 * Extension interface for owners of the head (a service, a tool): where the library's messages go,
 * what homing measured, and a homing run that can be watched and cancelled. Hosts written for
 * mcpt.h alone need none of it; these calls change nothing in the behaviour of the others.
 */
#ifndef MCPT_EXT_H
#define MCPT_EXT_H

#include <stdint.h>

#include "mcpt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The observer's callback returned nonzero: homing was cancelled. */
#define MCPT_ERR_CANCELLED (-6)

/*
 * Receives each message the library logs: the syslog priority and the formatted text. The text lies
 * in a buffer of the library's that is valid only during the call.
 */
typedef void (*mcpt_log_fn)(int priority, const char *message, void *user);

/* With fn set, every message goes to fn (on the thread of the call that logs) instead of syslog;
 * NULL restores syslog. */
void mcpt_set_log_handler(mcpt_log_fn fn, void *user);

/* What homing measured for one axis. */
typedef struct {
    uint32_t sensor_width; /* microsteps between the latched sensor entry and exit; 0 until homed */
    uint32_t speed_comp;   /* the speed compensation factor in use (2048 stands for 1.0) */
    int homed;             /* 1 after a successful homing (or a restore), else 0 */
} mcpt_homing_result;

int mcpt_get_homing_result(mcpt_dev *dev, mcpt_homing_result *out);
int mcpt_restore_homing_result(mcpt_dev *dev, const mcpt_homing_result *in);

/* What an axis is doing during homing. */
typedef enum {
    MCPT_HOMING_IDLE = 0,
    MCPT_HOMING_STARTING,
    MCPT_HOMING_SEARCHING,
    MCPT_HOMING_BACKING_OFF,
    MCPT_HOMING_APPROACHING,
    MCPT_HOMING_CROSSING,
    MCPT_HOMING_MEASURING,
    MCPT_HOMING_RETURNING,
    MCPT_HOMING_DONE,
    MCPT_HOMING_FAILED
} mcpt_homing_phase;

typedef struct {
    int32_t position[MCPT_NUM_AXES]; /* each axis's last read position, microsteps */
    int moving[MCPT_NUM_AXES];       /* 1 while that axis moves */
    int phase[MCPT_NUM_AXES];        /* an mcpt_homing_phase */
} mcpt_homing_progress;

/* Called once per homing cycle; a nonzero return cancels the homing. */
typedef int (*mcpt_homing_fn)(const mcpt_homing_progress *progress, void *user);

int mcpt_home_position_observed(mcpt_dev **devs, mcpt_homing_fn fn, void *user);

#ifdef __cplusplus
}
#endif

#endif /* MCPT_EXT_H */
