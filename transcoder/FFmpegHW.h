// The hardware devices of a job: created from a device description
// (-init_hw_device, -qsv_device) or on demand for a decoder or encoder that
// asks for a device type, looked up by name or by type, the device filter
// graphs use, and freeing them all.
//
// Each job has its own device list (kept by this unit, keyed by the job), so
// jobs that run side by side never see or free each other's devices. The
// lists are guarded by one lock: a job's parse, decoder, encoder and filter
// threads may add and look up devices at the same time. A record stays valid
// until hw_device_free_all of its job; codecs and filter graphs hold their
// own references to the device contexts.
//
// Private header of the pipeline units (it pulls in FFmpeg's headers).
#pragma once

#include "engine/FFEntryPoints.h"

#include <string>

class TBaseFFmpeg;

struct THWDevice {
    std::string name;
    AVHWDeviceType type_ = AV_HWDEVICE_TYPE_NONE;
    AVBufferRef* device_ref = nullptr;
};

// The only device of that type, or null when there is none or more than one.
THWDevice* hw_device_get_by_type(TBaseFFmpeg& job, AVHWDeviceType type);
// The first device named exactly `name`, or null.
THWDevice* hw_device_get_by_name(TBaseFFmpeg& job, const char* name);
// "type[=name][:device[,key=value...]]", "type[=name],key=value...",
// "type[=name]@source". 0 or a negative error; *dev (when given) receives
// the new device.
int hw_device_init_from_string(TBaseFFmpeg& job, const char* arg, THWDevice** dev);
// A device of `type` with an automatic name ("vaapi0", "vaapi1" ...).
int hw_device_init_from_type(TBaseFFmpeg& job, AVHWDeviceType type, const char* device, THWDevice** dev);
// The device reference for filter graphs: the chosen filter device, else the
// last device of the list (with a warning when there are several), else null.
AVBufferRef* hw_device_for_filter(TBaseFFmpeg& job);
// Number of devices of the job.
int hw_device_count(TBaseFFmpeg& job);
// Frees every device of the job (and its filter device choice).
void hw_device_free_all(TBaseFFmpeg& job);
