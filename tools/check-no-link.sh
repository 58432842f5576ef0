#!/usr/bin/env bash
# Fails when a program or test binary of the build links FFmpeg, SDL2 or SoundTouch.
set -euo pipefail
dir=${1:-build/asan}
bad=0
while IFS= read -r f; do
    if ldd "$f" 2>/dev/null | grep -E 'lib(avutil|avcodec|avformat|avfilter|avdevice|swscale|swresample|SDL2|SoundTouch)' ; then
        echo "links a run-time library: $f"; bad=1
    fi
done < <(find "$dir" -type f -executable -not -path '*/CMakeFiles/*' -not -name '*.so*' -not -name '*.sh' | xargs -r file | grep ELF | cut -d: -f1)
[ $bad = 0 ] && echo "no-link check: passed"
exit $bad
