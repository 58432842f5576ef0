/*
 * Serialises registrations under one mutex and binds the class's item name first, so a format
 * found in the registry already has it.
 */
#include "media/InputFormat.h"

#include "engine/FFUtils.h"
#include "platform/Exceptions.h"

#include <mutex>

namespace media {

namespace {
std::mutex gInputFormatLock;
} // namespace

void RegisterInputFormat(AVClass& AClass, const AVInputFormat& AFormat) {
    std::lock_guard lock(gInputFormatLock);
    MOVANTA_ASSERT(ff::av_default_item_name != nullptr);
    AClass.item_name = ff::av_default_item_name;
    AddInputFormat(&AFormat);
}

} // namespace media
