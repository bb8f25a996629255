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

/*
 * What an axis is doing during homing: the states of the homing sequence, the same for both kinds
 * of axis. An axis whose ends are joined has no upward search: it starts with SEARCHING.
 */
typedef enum {
    MCPT_HOMING_IDLE = 0,     /* no homing has started */
    MCPT_HOMING_STARTING,     /* not yet moved: deciding where the sensor is */
    MCPT_HOMING_SEARCHING_UP, /* axis between end stops: searching upwards, or leaving the sensor */
    MCPT_HOMING_SEARCHING,    /* searching until the sensor stops the axis (upwards off it when the
                                 joined axis started on it) */
    MCPT_HOMING_BACKING_OFF,  /* moving clear of the sensor's upper edge */
    MCPT_HOMING_APPROACHING,  /* creeping back onto the sensor to latch its entry */
    MCPT_HOMING_CROSSING,     /* creeping through the sensor to latch its exit */
    MCPT_HOMING_MEASURING,    /* the measuring move, sampled for the speed compensation */
    MCPT_HOMING_RETURNING,    /* back to the reference point */
    MCPT_HOMING_DONE,         /* at the reference point */
    MCPT_HOMING_FAILED        /* gave up (a countdown ran out), or cancelled */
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
