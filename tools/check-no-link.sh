#!/usr/bin/env bash
# Fails when a program or test binary of the build links FFmpeg, SDL2 or SoundTouch,
# or when a binary of the platform, engine, media or transcoder layers (no windows) links Qt.
set -euo pipefail
dir=${1:-build/asan}
bad=0
while IFS= read -r f; do
    if ldd "$f" 2>/dev/null | grep -E 'lib(avutil|avcodec|avformat|avfilter|avdevice|swscale|swresample|SDL2|SoundTouch)' ; then
        echo "links a run-time library: $f"; bad=1
    fi
    name=$(basename "$f")
    case "$name" in
        platform_qt_*) ;;
        platform_*|engine_*|media_*|transcoder_*|movanta-convert|libstatus)
            if ldd "$f" 2>/dev/null | grep -E 'libQt[0-9]' ; then
                echo "a binary without windows links Qt: $f"; bad=1
            fi ;;
    esac
done < <(find "$dir" -type f -executable -not -path '*/CMakeFiles/*' -not -name '*.so*' -not -name '*.sh' | xargs -r file | grep ELF | cut -d: -f1)
[ $bad = 0 ] && echo "no-link check: passed"
exit $bad
