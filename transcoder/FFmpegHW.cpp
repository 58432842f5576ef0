/*
 * Turns a device description or a bare type into an FFmpeg hardware device context and files it in
 * the list of the calling job. Both creation functions pick or check a name under the lock, create
 * the context with the lock released, then lock again to append the record. Lookups hand out
 * pointers into that list, while the list keeps ownership of the context references. Freeing a job
 * detaches its whole list first and releases the contexts afterwards.
 */
#include "transcoder/FFmpegHW.h"

#include "engine/CmdUtils.h"
#include "engine/FFChecked.h"
#include "engine/FFHandles.h"
#include "transcoder/FFmpegHeader.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Owns one context reference and drops it on destruction. Held through unique_ptr, so the
// THWDevice address given to callers survives growth of the vector.
struct TDeviceRecord {
    THWDevice dev;
    ~TDeviceRecord() {
        if (dev.device_ref) FF_CHECKED(av_buffer_unref)(&dev.device_ref);
    }
};

using TDeviceList = std::vector<std::unique_ptr<TDeviceRecord>>;

// Not recursive: a function that locks it must not be called with it held, which is why the code
// inside locked sections uses FindByName and not hw_device_get_by_name.
std::mutex& Lock() {
    static std::mutex m;
    return m;
}
std::map<const TBaseFFmpeg*, TDeviceList>& Lists() {
    static std::map<const TBaseFFmpeg*, TDeviceList> lists;
    return lists;
}

// Under the lock.
THWDevice* FindByName(const TDeviceList& l, const char* name) {
    for (const auto& r : l)
        if (r->dev.name == name) return &r->dev;
    return nullptr;
}

// Tries the type name with 0 to 999 and takes the first free one: with cuda0 and cuda2 present the
// result is cuda1. An empty string means all are taken. The caller holds the lock.
std::string DefaultName(const TDeviceList& l, AVHWDeviceType type) {
    const char* type_name = FF_CHECKED(av_hwdevice_get_type_name)(type);
    for (int index = 0; index < 1000; index++) {
        std::string name = std::string(type_name ? type_name : "") + std::to_string(index);
        if (!FindByName(l, name.c_str())) return name;
    }
    return "";
}

// Takes over the caller's reference in `ref`; the caller must not unref it afterwards. The lock
// must be held.
THWDevice* Append(TDeviceList& l, std::string name, AVHWDeviceType type, AVBufferRef* ref) {
    auto rec = std::make_unique<TDeviceRecord>();
    rec->dev.name = std::move(name);
    rec->dev.type_ = type;
    rec->dev.device_ref = ref;
    l.push_back(std::move(rec));
    return &l.back()->dev;
}

} // namespace

THWDevice* hw_device_get_by_type(TBaseFFmpeg& job, AVHWDeviceType type) {
    std::lock_guard<std::mutex> lk(Lock());
    THWDevice* found = nullptr;
    for (const auto& r : Lists()[&job]) {
        if (r->dev.type_ != type) continue;
        // A second match makes the choice ambiguous, so the scan ends with null at once.
        if (found) return nullptr;
        found = &r->dev;
    }
    return found;
}

THWDevice* hw_device_get_by_name(TBaseFFmpeg& job, const char* name) {
    std::lock_guard<std::mutex> lk(Lock());
    return FindByName(Lists()[&job], name);
}

int hw_device_count(TBaseFFmpeg& job) {
    std::lock_guard<std::mutex> lk(Lock());
    // Uses find, not operator[], so that counting doesn't create an empty list for the job.
    auto it = Lists().find(&job);
    return it == Lists().end() ? 0 : static_cast<int>(it->second.size());
}

int hw_device_init_from_string(TBaseFFmpeg& job, const char* arg, THWDevice** dev) {
    // The device is created outside the lock (creation may take long); the
    // name is checked again when it is added.
    std::string spec = arg ? arg : "";
    const char* errmsg = nullptr;
    ffh::Dict options;
    AVBufferRef* device_ref = nullptr;
    std::string name, device, source;
    bool derive = false;
    int err = 0;

    // k stays on the separator being handled. For "vaapi=foo:/dev/x", k is 5 and the type is
    // "vaapi"; the name branch then finds e = 9, cuts out "foo" and moves k to 9, so the rest
    // parses as if no name had been given.
    size_t k = spec.find_first_of(":=@,");
    std::string type_name = spec.substr(0, k);
    AVHWDeviceType type = FF_CHECKED(av_hwdevice_find_type_by_name)(type_name.c_str());
    bool have_options = false;
    std::string option_text;
    if (type == AV_HWDEVICE_TYPE_NONE) {
        errmsg = "unknown device type";
        goto invalid;
    }
    if (k != std::string::npos && spec[k] == '=') {
        size_t e = spec.find_first_of(":@", k + 1);
        name = spec.substr(k + 1, e == std::string::npos ? std::string::npos : e - k - 1);
        k = e;
        if (hw_device_get_by_name(job, name.c_str())) {
            errmsg = "named device already exists";
            goto invalid;
        }
    } else {
        // Leaving this block by goto still runs the guard's destructor, so the lock is released
        // before the log call at the label.
        std::lock_guard<std::mutex> lk(Lock());
        name = DefaultName(Lists()[&job], type);
        if (name.empty()) {
            err = AVERROR(ENOMEM);
            goto fail;
        }
    }

    if (k == std::string::npos) {
        // create with no device text and no options
    } else if (spec[k] == ':') {
        // The first comma ends the device text: "/dev/x,a=1,b=2" gives device "/dev/x" and options
        // "a=1,b=2".
        std::string rest = spec.substr(k + 1);
        size_t comma = rest.find(',');
        if (comma != std::string::npos) {
            device = rest.substr(0, comma);
            have_options = true;
            option_text = rest.substr(comma + 1);
        } else
            device = rest;
    } else if (spec[k] == '@') {
        derive = true;
        source = spec.substr(k + 1);
    } else if (spec[k] == ',') {
        have_options = true;
        option_text = spec.substr(k + 1);
    } else {
        errmsg = "parse error";
        goto invalid;
    }
    if (have_options && FF_CHECKED(av_dict_parse_string)(options.addr(), option_text.c_str(), "=", ",", 0) < 0) {
        errmsg = "failed to parse options";
        goto invalid;
    }

    if (derive) {
        // A reference of our own keeps the source context alive during the derivation, which runs
        // unlocked and could otherwise overlap with hw_device_free_all.
        AVBufferRef* src_ref = nullptr;
        {
            std::lock_guard<std::mutex> lk(Lock());
            THWDevice* src = FindByName(Lists()[&job], source.c_str());
            if (src)
                src_ref = FF_CHECKED(av_buffer_ref)(src->device_ref);
            else
                errmsg = "invalid source device name";
        }
        if (errmsg) goto invalid;
        if (!src_ref) {
            err = AVERROR(ENOMEM);
            goto fail;
        }
        err = FF_CHECKED(av_hwdevice_ctx_create_derived)(&device_ref, type, src_ref, 0);
        FF_CHECKED(av_buffer_unref)(&src_ref);
        if (err < 0) goto fail;
    } else {
        err = FF_CHECKED(av_hwdevice_ctx_create)(&device_ref, type, device.empty() ? nullptr : device.c_str(),
                                                 options.get(), 0);
        if (err < 0) goto fail;
    }

    {
        std::lock_guard<std::mutex> lk(Lock());
        TDeviceList& l = Lists()[&job];
        // Another thread may have added the same name during creation. The new context then stays
        // in device_ref and is released at `done`.
        if (FindByName(l, name.c_str())) {
            errmsg = "named device already exists";
        } else {
            THWDevice* d = Append(l, name, type, device_ref);
            // The list owns the reference now; clearing it keeps the cleanup at `done` from
            // releasing it.
            device_ref = nullptr;
            if (dev) *dev = d;
        }
    }
    if (errmsg) goto invalid;
    return 0;

invalid:
    LogFmt(nullptr, AV_LOG_ERROR, "Invalid device specification \"%s\": %s\n", spec.c_str(), errmsg);
    err = AVERROR(EINVAL);
    goto done;
fail:
    LogFmt(nullptr, AV_LOG_ERROR, "Device creation failed: %d.\n", err);
// Reached from both error paths; success returns earlier. device_ref is non-null here only when a
// context was created but not listed.
done:
    if (device_ref) FF_CHECKED(av_buffer_unref)(&device_ref);
    return err;
}

// Unlike the string form, a name clash at the end is not an error: the name was automatic, so
// another is chosen.
int hw_device_init_from_type(TBaseFFmpeg& job, AVHWDeviceType type, const char* device, THWDevice** dev) {
    std::string name;
    {
        std::lock_guard<std::mutex> lk(Lock());
        name = DefaultName(Lists()[&job], type);
    }
    if (name.empty()) return AVERROR(ENOMEM);
    AVBufferRef* device_ref = nullptr;
    int err = FF_CHECKED(av_hwdevice_ctx_create)(&device_ref, type, device, nullptr, 0);
    if (err < 0) {
        LogFmt(nullptr, AV_LOG_ERROR, "Device creation failed: %d.\n", err);
        return err;
    }
    std::lock_guard<std::mutex> lk(Lock());
    TDeviceList& l = Lists()[&job];
    if (FindByName(l, name.c_str())) name = DefaultName(l, type); // another thread took the name meanwhile
    THWDevice* d = Append(l, name, type, device_ref);
    if (dev) *dev = d;
    return 0;
}

// The result is borrowed from the list, with no reference added; a caller that keeps it needs its
// own av_buffer_ref.
AVBufferRef* hw_device_for_filter(TBaseFFmpeg& job) {
    std::lock_guard<std::mutex> lk(Lock());
    if (job.Ffilter_hw_device) return job.Ffilter_hw_device->device_ref;
    TDeviceList& l = Lists()[&job];
    if (l.empty()) return nullptr;
    THWDevice* dev = &l.back()->dev;
    if (l.size() > 1) {
        const char* type = FF_CHECKED(av_hwdevice_get_type_name)(dev->type_);
        LogFmt(nullptr, AV_LOG_WARNING,
               "There are %d hardware devices. device %s of type %s is picked for filters by default. Set hardware "
               "device explicitly with the filter_hw_device option if device %s is not usable for filters.\n",
               static_cast<int>(l.size()), dev->name.c_str(), type, dev->name.c_str());
    }
    return dev->device_ref;
}

void hw_device_free_all(TBaseFFmpeg& job) {
    // Declared outside the locked block so that the records are destroyed, and their contexts
    // released, after the lock is dropped. Other jobs don't wait for a slow device teardown.
    TDeviceList dead;
    {
        std::lock_guard<std::mutex> lk(Lock());
        // Cleared before the early return and before the records die, so the choice never points
        // to a freed device.
        job.Ffilter_hw_device = nullptr;
        auto it = Lists().find(&job);
        if (it == Lists().end()) return;
        dead = std::move(it->second);
        Lists().erase(it);
    }
}
