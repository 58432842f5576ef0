/*
 * Holds the window animation flag in memory; it starts switched on.
 */
#include "shell/MainBack.h"

namespace shell {

namespace {

bool gWindowAnimation = true;

} // namespace

bool GetWindowAnimation() {
    return gWindowAnimation;
}

void SetWindowAnimation(bool on) {
    gWindowAnimation = on;
}

} // namespace shell
