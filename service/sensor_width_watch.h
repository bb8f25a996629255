// The sensor width that homing measures, read off the library's register transfers.
//
// The library keeps the width it measures at the sensor's exit to itself (no call returns it), but
// it measures it with transfers that the service, as its host, sees: at the exit it reads XLATCH
// (the latched exit point, about minus the width, relative to the entry it has just set to 0),
// stops the motor (VMAX 0) and writes XACTUAL with half of that value, so that 0 lies at the
// sensor's centre. The service defines ioctl itself (sensor_width_watch.cpp) and passes every call
// on to the next definition (the simulated head's shim or the C library). While a SensorWidthWatch
// is open on the calling thread, each register transfer is shown to it; elsewhere the wrapper
// costs one check. Only the owner thread opens one, and only around homing.
#pragma once

#include <cstdint>

#include "mcpt.h"
#include "mcpt_driver.h"

class SensorWidthWatch {
public:
    SensorWidthWatch();   // starts watching the transfers of this thread
    ~SensorWidthWatch();  // stops
    SensorWidthWatch(const SensorWidthWatch &) = delete;
    SensorWidthWatch &operator=(const SensorWidthWatch &) = delete;

    // The width measured on the axis (0 pan, 1 tilt) while watching, in microsteps: twice the
    // magnitude of the XACTUAL value written; 0 when no measurement was seen.
    uint32_t width(int axis) const;

    // One finished transfer: msg holds the reply when ok, else the request.
    void observe(const mcpt_reg_msg &msg, bool ok);

private:
    struct Axis {
        bool latch_read = false;  // XLATCH was read, and since then only VMAX 0 written
        int32_t latch = 0;
        uint32_t width = 0;
    };
    Axis axes_[MCPT_NUM_AXES];
    SensorWidthWatch *outer_;
};
