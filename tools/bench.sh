#!/usr/bin/env bash
# The engine against the ffmpeg tool: the same command lines run through the
# engine (one process, the encoder component, tools/bench/EngineBench.cpp)
# and through the ffmpeg tool, RUNS times each way (alternating), and prints
# the medians of wall time, CPU time (user + system) and peak memory.
#
#   bash tools/bench.sh            # RUNS=3 by default; JOBS for the build
#
# Media (generated once in build/release/bench): a 10-second 1080p30 H.264 +
# AAC clip; a 30-second 360p30 one and, looped from it without re-encoding, a
# 20-minute MKV (36000 video and 56250 audio packets); a 640x480 PNG picture
# and a 20-second stereo MP3; the watermark picture (400x200, as PNG for the
# tool and as raw BGR rows for the engine).
# Jobs:
#   p1      the 1080p clip to libx264 veryfast + AAC in MP4
#   effects p1 with brightness, contrast and saturation on the whole picture:
#           in the engine drawn by the effects renderer on the video output
#           hook (movanta-bench-draw --effect, as the program's conversion
#           hook draws an item's effects), in the tool by the eq filter with
#           about the same amounts (goal: wall ratio at most 1.15); the
#           colour amounts are drawn on the encoder's YUV planes
#   watermark p1 with one 400 x 200 picture watermark at 50 % opacity at
#           (100, 100): in the engine drawn by the program's conversion
#           drawing (movanta-bench-draw --watermark, on the planes, inside
#           the watermark's box), in the tool by the overlay filter with the
#           same picture at half alpha (goal: wall ratio at most 1.15)
#   p1limit the p1 limit: the 1080p clip's video alone to libx264 veryfast
#           (-an) through the engine and through the tool, against the tool
#           encoding the same 300 frames from raw YUV held in memory (made
#           once per bench run into /dev/shm, removed at the end): what x264
#           alone costs; prints engine/limit and tool/limit
#   grey    p1 with the Grayscale effect of the grid on the whole picture
#           (movanta-bench-draw --effect 0,0,0,1: drawn on the encoder's
#           planes through the renderer), in the tool by hue=s=0
#   negate  the same with Negate (effect 8), in the tool by negate
#   drawall p1 with Grayscale, brightness 50 and the watermark at once
#           (both drawn on the planes), in the tool by hue=s=0, eq and the
#           overlay in one graph
#   hue     p1 with a hue turn of 60 degrees (--effect 0,0,0,0,60: an effect
#           still drawn through the 24-bit working picture), in the tool by
#           hue=h=60
#   drawcue p1 with Grayscale, the watermark and a subtitle cue on every
#           frame (a 10-second .srt burnt in by the subtitles filter of the
#           line, as the converter burns a subtitle file), in the tool by
#           hue=s=0, the overlay and subtitles= in one graph
#   multi3  the 1080p clip to three outputs at once (1080p, 720p, 480p)
#   copy    stream copy of the 20-minute MKV to MP4 (the cost per packet)
#   still   the picture with the music: -loop 1 ... -c:v libx264 -c:a aac -shortest
#   par4    four p1 tasks at once: Start(4) in the engine, four tool processes
#   par16   sixteen mixed tasks at once (Start(16), sixteen tool processes):
#           four each of 360p to x264 + AAC, still, 360p scaled to 240p
#           MPEG-4 + AAC in MKV, and copy
#   add100  100 short files of mixed kinds (MP4, MKV with two audio languages
#           and subtitles, WebM, MP3 with a cover, WAV) added to the task list
#           in one process without a window (tools/bench/AddBench.cpp: the
#           probe, the thumbnail, the item) against, per file, ffprobe for
#           the streams plus one `ffmpeg -ss ... -frames:v 1` thumbnail
#   run8    eight 10-second 720p clips through the converter's run path
#           without a window (tools/bench/RunBench.cpp: the items added with
#           an MP4 profile at 3 Mb/s, so that the H.264 clips are
#           encoded, not copied; the tasks built as Run builds them, four at
#           once, with the window's progress, thumbnail and end bookkeeping)
#           against the same eight command lines through
#           movanta-convert --tasks 4 (the bare engine)
#   run300  300 one-second clips through the same run path, one at a time
#           as the converter window runs them, against one such clip alone:
#           the peak memory of the whole run must stay below 1.5 times the
#           one-clip run's (waiting and finished tasks hold nothing), and
#           the peak thread count is printed for both (/proc, every 20 ms)
#   grid    every effect of the grid (1 Grayscale .. 18 Vintage) on the
#           whole picture through movanta-bench-draw, against the unedited
#           p1 through movanta-bench-engine in the same rounds (the goal:
#           at most 1.15 of its wall time); the old film with the program's
#           film clip, as the program draws it; the noise, the old film's
#           grain and the particles give pictures that cost x264 itself
#           more, so they are also measured against a limit: the noise
#           against the tool's own temporal luma noise of the same range
#           (-vf noise=c0s=30:c0f=t+u); the sharpening, the pencil, the
#           relief, the vignette, the old film and the particles against the
#           tool encoding the engine's own drawn frames from raw YUV in
#           memory (what x264 alone costs on them): engine/limit, to be read
#           beside p1limit's engine/limit for the unedited frames
# BENCH_JOBS="effects watermark p1" picks jobs; `taskset -c 2,3 bash tools/bench.sh`
# pins both sides to two cores (the children inherit the mask).
# Peak memory: the process's maximum resident size; for the tool's par4 and
# par16 the sum of the processes' peaks (they run at the same time).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-3}
TOOL=${FFMPEG_TOOL:-/usr/bin/ffmpeg}
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "bench: GNU time ($TIME) is needed" >&2; exit 1; }

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOVANTA_TESTS=OFF >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}" --target movanta-bench-engine movanta-bench-draw movanta-bench-add movanta-bench-run \
    movanta-convert movanta_oldfilm >/dev/null
ENGINE=$(find "$ROOT/build/release" -type f -name movanta-bench-engine -perm -u+x | head -n 1)
[ -n "$ENGINE" ] || { echo "bench: movanta-bench-engine was not built" >&2; exit 1; }
DRAW=$(find "$ROOT/build/release" -type f -name movanta-bench-draw -perm -u+x | head -n 1)
[ -n "$DRAW" ] || { echo "bench: movanta-bench-draw was not built" >&2; exit 1; }
ADDER=$(find "$ROOT/build/release" -type f -name movanta-bench-add -perm -u+x | head -n 1)
RUNNER=$(find "$ROOT/build/release" -type f -name movanta-bench-run -perm -u+x | head -n 1)
[ -n "$RUNNER" ] || { echo "bench: movanta-bench-run was not built" >&2; exit 1; }
CONVERT=$(find "$ROOT/build/release" -type f -name movanta-convert -perm -u+x | head -n 1)
[ -n "$CONVERT" ] || { echo "bench: movanta-convert was not built" >&2; exit 1; }
[ -n "$ADDER" ] || { echo "bench: movanta-bench-add was not built" >&2; exit 1; }

WORK=$ROOT/build/release/bench
mkdir -p "$WORK"
CLIP=$WORK/clip1080p30.mp4
CLIP360=$WORK/clip360p30.mp4
LONGMKV=$WORK/clip360p1200.mkv
COVER=$WORK/cover480.png
SONG=$WORK/song20.mp3
GEN="$TOOL -nostdin -hide_banner -loglevel error -y"
if [ ! -s "$CLIP" ]; then
    $GEN -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 \
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$CLIP"
fi
if [ ! -s "$CLIP360" ] || [ ! -s "$LONGMKV" ]; then
    $GEN -f lavfi -i testsrc2=size=640x360:rate=30:duration=30 \
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$CLIP360"
    # 40 times the 30-second clip, packets copied: 20 minutes in a few seconds.
    $GEN -stream_loop 39 -i "$CLIP360" -c copy "$LONGMKV"
fi
if [ ! -s "$COVER" ] || [ ! -s "$SONG" ]; then
    $GEN -f lavfi -i testsrc2=size=640x480:rate=1 -frames:v 1 "$COVER"
    $GEN -f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 -ac 2 -c:a libmp3lame "$SONG"
fi

WMPNG=$WORK/watermark400x200.png
WMBGR=$WORK/watermark400x200.bgr
if [ ! -s "$WMPNG" ] || [ ! -s "$WMBGR" ]; then
    $GEN -f lavfi -i testsrc2=size=400x200:rate=1 -frames:v 1 "$WMPNG"
    $GEN -i "$WMPNG" -f rawvideo -pix_fmt bgr24 "$WMBGR"
fi

# run8: eight 10-second 720p clips.
RUN8DIR=$WORK/run8
if [ ! -s "$RUN8DIR/clip8.mp4" ]; then
    mkdir -p "$RUN8DIR"
    for i in 1 2 3 4 5 6 7 8; do
        $GEN -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 \
            -f lavfi -i sine=frequency=$((220 * i)):sample_rate=48000:duration=10 \
            -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$RUN8DIR/clip$i.mp4"
    done
fi

# add100: five kinds, 20 files of each (copies under their own names).
ADDDIR=$WORK/add100
if [ ! -s "$ADDDIR/k5-tone.wav" ] || [ "$(ls "$ADDDIR" | wc -l)" -lt 100 ]; then
    rm -rf "$ADDDIR"
    mkdir -p "$ADDDIR"
    printf '1\r\n00:00:00,000 --> 00:00:01,000\r\nBonjour\r\n' >"$ADDDIR/sub.srt"
    $GEN -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=sample_rate=48000:duration=2 \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$ADDDIR/k1-clip.mp4"
    $GEN -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=sample_rate=48000:duration=2 \
        -f lavfi -i sine=frequency=660:sample_rate=48000:duration=2 -i "$ADDDIR/sub.srt" \
        -map 0:v -map 1:a -map 2:a -map 3:s -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -c:s srt \
        -metadata:s:a:0 language=eng -metadata:s:a:1 language=ger -metadata:s:s:0 language=fre "$ADDDIR/k2-two.mkv"
    $GEN -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=sample_rate=48000:duration=2 \
        -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus -shortest "$ADDDIR/k3-web.webm"
    $GEN -f lavfi -i sine=sample_rate=44100:duration=2 -f lavfi -i testsrc2=size=300x300:rate=1:duration=1 \
        -map 0:a -map 1:v -frames:v 1 -c:a libmp3lame -c:v mjpeg -disposition:v attached_pic -id3v2_version 3 \
        "$ADDDIR/k4-song.mp3"
    $GEN -f lavfi -i sine=sample_rate=44100:duration=2 -ac 2 -c:a pcm_s16le "$ADDDIR/k5-tone.wav"
    rm -f "$ADDDIR/sub.srt"
    for f in "$ADDDIR"/k*; do
        b=$(basename "$f")
        for i in $(seq -w 2 20); do cp "$f" "$ADDDIR/c$i-$b"; done
    done
fi
# The tool's side of add100: per file the streams, and a thumbnail of files
# with a picture.
add100_tool() {
    local out=$1 f n=0
    for f in "$ADDDIR"/*; do
        n=$((n + 1))
        "${TOOL%ffmpeg}ffprobe" -v error -show_format -show_streams "$f" >/dev/null
        case $f in
        *.wav) ;;
        *) "$TOOL" -nostdin -loglevel error -y -ss 0.04 -i "$f" -frames:v 1 \
               -vf "scale=170:112:force_original_aspect_ratio=decrease,pad=170:112:(ow-iw)/2:(oh-ih)/2" \
               "$out/thumb$n.png" ;;
        esac
    done
}
export -f add100_tool
export ADDDIR TOOL

# -hide_banner is a tool option only (the engine prints no banner); at
# -loglevel error the tool prints none either.
COMMON="-nostats -loglevel error -y"
X264="-c:v libx264 -preset veryfast -c:a aac"
# The effects job's amounts: the renderer's brightness, contrast and
# saturation (Lightness 50, Contrast 40, Saturation 256 + 64) and the eq
# filter's nearest settings.
EFFECT_AMOUNTS=50,40,64
EQ="-vf eq=brightness=0.1:contrast=1.16:saturation=1.25"
# The watermark job: the picture at (100, 100), opacity 128 of 255 in the
# engine, alpha times 0.5 in the tool.
WATERMARK_ARG="$WMBGR,400,200,100,100,128"
OVERLAY="-filter_complex [1:v]format=rgba,colorchannelmixer=aa=0.5[w];[0:v][w]overlay=100:100"
GREY="-vf hue=s=0"
NEGATE="-vf negate"
DRAWALL="-filter_complex [0:v]hue=s=0,eq=brightness=0.1[g];[1:v]format=rgba,colorchannelmixer=aa=0.5[w];[g][w]overlay=100:100"
HUE="-vf hue=h=60"
# drawcue: one cue over the whole clip.
CUE=$WORK/cue10.srt
[ -s "$CUE" ] || printf '1\r\n00:00:00,000 --> 00:00:10,000\r\nA subtitle cue on every frame\r\n' >"$CUE"
DRAWCUE="-filter_complex [0:v]hue=s=0[g];[1:v]format=rgba,colorchannelmixer=aa=0.5[w];[g][w]overlay=100:100,subtitles=$CUE"
STILL="-loop 1 -i $COVER -i $SONG -c:v libx264 -c:a aac -shortest"
# p1limit: the clip's frames as raw YUV, in memory.
RAW=/dev/shm/movanta-bench-$$.yuv
RAWIN="-f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 30 -i $RAW"
X264V="-c:v libx264 -preset veryfast -an"
# job name, output folder, task number (1..), side (engine, tool or, for
# p1limit, limit) -> the command line (without the program name).
line() {
    local job=$1 out=$2 i=${3:-1} side=${4:-engine}
    case $job in
    p1) echo "$COMMON -i $CLIP $X264 $out/p1.mp4" ;;
    p1limit)
        if [ "$side" = limit ]; then echo "$COMMON $RAWIN $X264V $out/p1v.mp4"
        else echo "$COMMON -i $CLIP $X264V $out/p1v.mp4"; fi ;;
    effects)
        if [ "$side" = tool ]; then echo "$COMMON -i $CLIP $EQ $X264 $out/effects.mp4"
        else echo "$COMMON -i $CLIP $X264 $out/effects.mp4"; fi ;;
    watermark)
        if [ "$side" = tool ]; then echo "$COMMON -i $CLIP -i $WMPNG $OVERLAY $X264 $out/watermark.mp4"
        else echo "$COMMON -i $CLIP $X264 $out/watermark.mp4"; fi ;;
    grey | negate)
        local vf=$GREY
        [ "$job" = negate ] && vf=$NEGATE
        if [ "$side" = tool ]; then echo "$COMMON -i $CLIP $vf $X264 $out/$job.mp4"
        else echo "$COMMON -i $CLIP $X264 $out/$job.mp4"; fi ;;
    drawall)
        if [ "$side" = tool ]; then echo "$COMMON -i $CLIP -i $WMPNG $DRAWALL $X264 $out/drawall.mp4"
        else echo "$COMMON -i $CLIP $X264 $out/drawall.mp4"; fi ;;
    hue)
        if [ "$side" = tool ]; then echo "$COMMON -i $CLIP $HUE $X264 $out/hue.mp4"
        else echo "$COMMON -i $CLIP $X264 $out/hue.mp4"; fi ;;
    drawcue)
        if [ "$side" = tool ]; then echo "$COMMON -i $CLIP -i $WMPNG $DRAWCUE $X264 $out/drawcue.mp4"
        else echo "$COMMON -i $CLIP -vf subtitles=$CUE $X264 $out/drawcue.mp4"; fi ;;
    multi3) echo "$COMMON -i $CLIP $X264 $out/m1080.mp4 -vf scale=-2:720 $X264 $out/m720.mp4" \
                 "-vf scale=-2:480 $X264 $out/m480.mp4" ;;
    copy) echo "$COMMON -i $LONGMKV -c copy $out/copy.mp4" ;;
    still) echo "$COMMON $STILL $out/still.mp4" ;;
    par4) echo "$COMMON -i $CLIP $X264 $out/p1.mp4" ;; # one of the four
    par16)
        case $((i % 4)) in
        1) echo "$COMMON -i $CLIP360 $X264 $out/x264.mp4" ;;
        2) echo "$COMMON $STILL $out/still.mp4" ;;
        3) echo "$COMMON -i $CLIP360 -vf scale=-2:240 -c:v mpeg4 -c:a aac $out/mpeg4.mkv" ;;
        0) echo "$COMMON -i $LONGMKV -c copy $out/copy.mp4" ;;
        esac ;;
    esac
}

# Runs one measurement; appends "wall cpu peak_kib" to $WORK/<job>.<side>.
measure() {
    local job=$1 side=$2 run=$3
    local out=$WORK/out.$side.$job.$run
    rm -rf "$out"
    mkdir -p "$out"
    local n=1
    [ "$job" = par4 ] && n=4
    [ "$job" = par16 ] && n=16
    local t0 t1 wall cpu=0 peak=0
    t0=$(date +%s.%N)
    if [ "$job" = run8 ]; then
        if [ "$side" = engine ]; then
            $TIME -f "%e %U %S %M" -o "$out/time.1" "$RUNNER" 4 "$out" "$RUN8DIR"/clip*.mp4 >"$out/log.1" 2>&1 ||
                { echo "bench: engine $job failed:" >&2; tail -n 5 "$out/log.1" >&2; return 1; }
        else
            # The same command lines (built untimed), run by the bare engine.
            "$RUNNER" --lines "$out" "$RUN8DIR"/clip*.mp4 2>/dev/null | sed 's/^/-nostats -loglevel error /' \
                >"$WORK/run8.lines"
            t0=$(date +%s.%N)
            $TIME -f "%e %U %S %M" -o "$out/time.1" "$CONVERT" --tasks 4 "$WORK/run8.lines" >"$out/log.1" 2>&1 ||
                { echo "bench: tool $job failed:" >&2; tail -n 5 "$out/log.1" >&2; return 1; }
        fi
    elif [ "$job" = add100 ]; then
        if [ "$side" = engine ]; then
            $TIME -f "%e %U %S %M" -o "$out/time.1" "$ADDER" "$ADDDIR"/* >"$out/log.1" 2>&1 ||
                { echo "bench: engine $job failed:" >&2; tail -n 5 "$out/log.1" >&2; return 1; }
            grep -o 'held_per_item_kib=[0-9.]*' "$out/log.1" >>"$WORK/$job.held" || true
        else
            $TIME -f "%e %U %S %M" -o "$out/time.1" bash -c 'add100_tool "$0"' "$out" >"$out/log.1" 2>&1 ||
                { echo "bench: tool $job failed:" >&2; tail -n 5 "$out/log.1" >&2; return 1; }
        fi
    elif [ "$side" = engine ]; then
        local lines=()
        for i in $(seq 1 $n); do
            mkdir -p "$out/$i"
            lines+=("$(line "$job" "$out/$i" "$i")")
        done
        local extra=() program=$ENGINE
        [ "$job" = effects ] && extra=(--effect "$EFFECT_AMOUNTS") && program=$DRAW
        [ "$job" = watermark ] && extra=(--watermark "$WATERMARK_ARG") && program=$DRAW
        [ "$job" = grey ] && extra=(--effect 0,0,0,1) && program=$DRAW
        [ "$job" = negate ] && extra=(--effect 0,0,0,8) && program=$DRAW
        [ "$job" = drawall ] && extra=(--effect 50,0,0,1 --watermark "$WATERMARK_ARG") && program=$DRAW
        [ "$job" = hue ] && extra=(--effect 0,0,0,0,60) && program=$DRAW
        [ "$job" = drawcue ] && extra=(--effect 0,0,0,1 --watermark "$WATERMARK_ARG") && program=$DRAW
        $TIME -f "%e %U %S %M" -o "$out/time.1" "$program" "${extra[@]}" "$n" "${lines[@]}" \
            >"$out/log.1" 2>&1 || { echo "bench: engine $job failed:" >&2; tail -n 5 "$out/log.1" >&2; return 1; }
    else
        local pids=()
        for i in $(seq 1 $n); do
            mkdir -p "$out/$i"
            # shellcheck disable=SC2046
            $TIME -f "%e %U %S %M" -o "$out/time.$i" "$TOOL" -nostdin $(line "$job" "$out/$i" "$i" "$side") \
                >"$out/log.$i" 2>&1 &
            pids+=($!)
        done
        for p in "${pids[@]}"; do
            wait "$p" || { echo "bench: tool $job failed:" >&2; tail -n 5 "$out"/log.* >&2; return 1; }
        done
    fi
    t1=$(date +%s.%N)
    wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    for f in "$out"/time.*; do
        # The last line holds the figures (earlier ones are the tool's exit notes).
        read -r _e u s m < <(tail -n 1 "$f")
        cpu=$(awk -v c="$cpu" -v u="$u" -v s="$s" 'BEGIN { printf "%.3f", c + u + s }')
        peak=$((peak + m))
    done
    echo "$wall $cpu $peak" >>"$WORK/$job.$side"
    rm -rf "$out"
}

median() { # column of a file
    sort -g <(cut -d' ' -f"$2" "$1") | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

JOBSET=${BENCH_JOBS:-"p1 p1limit effects watermark grey negate drawall hue drawcue multi3 copy still par4 par16 add100 run8 run300 grid"}
# run300 and grid have no tool side: they are measured on their own below.
COMPARED=$(echo "$JOBSET" | tr ' ' '\n' | { grep -vxE 'run300|grid' || true; } | tr '\n' ' ')

# run300: the peak resident memory (KiB) and the peak thread count of one
# run of the run path over the files given.
run_peaks() {
    local out=$1
    shift
    rm -rf "$out"
    mkdir -p "$out"
    $TIME -f "%M" -o "$out/time" "$RUNNER" 1 "$out" "$@" >"$out/log" 2>&1 &
    local tpid=$! threads=0 n pid
    while kill -0 "$tpid" 2>/dev/null; do
        pid=$(pgrep -P "$tpid" -n || true)
        if [ -n "$pid" ]; then
            n=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
            [ "${n:-0}" -gt "$threads" ] && threads=$n
        fi
        sleep 0.02
    done
    wait "$tpid" || { echo "bench: run300 failed:" >&2; tail -n 5 "$out/log" >&2; return 1; }
    echo "$(tail -n 1 "$out/time") $threads"
    rm -rf "$out"
}
if echo "$JOBSET" | grep -qw run300; then
    R300DIR=$WORK/run300
    if [ ! -s "$R300DIR/c300.mp4" ]; then
        rm -rf "$R300DIR"
        mkdir -p "$R300DIR"
        $GEN -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i sine=sample_rate=48000:duration=1 \
            -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$R300DIR/c001.mp4"
        for i in $(seq 2 300); do cp "$R300DIR/c001.mp4" "$R300DIR/$(printf 'c%03d.mp4' "$i")"; done
    fi
    read -r one_kib one_threads < <(run_peaks "$WORK/out.run300.one" "$R300DIR/c001.mp4")
    read -r all_kib all_threads < <(run_peaks "$WORK/out.run300.all" "$R300DIR"/c*.mp4)
fi

# grid: "wall cpu" per run into $WORK/grid.<effect> (p1: grid.0); the
# drawn limits into $WORK/grid.<effect>.limit.
GRID_NAMES=(none Grayscale Sharpen Blur Pencilling Relievo Noise OldFilm Negate Monochrome BWParticles Mosaic Painting
    Whitebalance Vignette Aegean Holiday Sunkissed Vintage)
# The old film (effect 7) is drawn with the program's film clip.
FILM=$ROOT/build/release/bin/data/oldfilm.dat
if echo "$JOBSET" | grep -qw grid; then
    [ -s "$FILM" ] || { echo "bench: the old film's clip $FILM was not built" >&2; exit 1; }
fi
grid_film() { # effect: its film's draw options into FILM_ARGS
    FILM_ARGS=()
    if [ "$1" = 7 ]; then FILM_ARGS=(--film "$FILM"); fi
}
grid_time() { # file program args...
    local file=$1 out=$WORK/out.grid e u s
    shift
    rm -rf "$out" && mkdir -p "$out"
    $TIME -f "%e %U %S" -o "$out/time" "$@" >"$out/log" 2>&1 || { echo "bench: grid failed: $*" >&2; tail -n 5 "$out/log" >&2; return 1; }
    read -r e u s < <(tail -n 1 "$out/time")
    awk -v e="$e" -v u="$u" -v s="$s" 'BEGIN { printf "%.3f %.3f\n", e, u + s }' >>"$file"
    rm -rf "$out"
}
if echo "$JOBSET" | grep -qw grid; then
    rm -f "$WORK"/grid.*
    GRID_OUT=$WORK/grid-out.mp4
    GRID_LINE="$COMMON -i $CLIP $X264 $GRID_OUT"
    for run in $(seq 1 "$RUNS"); do
        grid_time "$WORK/grid.0" "$ENGINE" 1 "$GRID_LINE"
        for e in $(seq 1 18); do
            grid_film "$e"
            grid_time "$WORK/grid.$e" "$DRAW" "${FILM_ARGS[@]}" --effect "0,0,0,$e" 1 "$GRID_LINE"
        done
    done
    for run in $(seq 1 "$RUNS"); do
        # shellcheck disable=SC2086
        grid_time "$WORK/grid.6.limit" "$TOOL" -nostdin $COMMON -i "$CLIP" -vf noise=c0s=30:c0f=t+u $X264 \
            "$WORK/grid-limit.mp4"
    done
    GRID_RAW=/dev/shm/movanta-bench-grid-$$.yuv
    trap 'rm -f "$GRID_RAW"' EXIT
    for e in 2 4 5 7 10 14; do
        grid_film "$e"
        "$DRAW" "${FILM_ARGS[@]}" --effect "0,0,0,$e" 1 \
            "$COMMON -i $CLIP -an -c:v rawvideo -pix_fmt yuv420p -f rawvideo $GRID_RAW" >/dev/null 2>&1 ||
            { echo "bench: grid could not draw effect $e to raw frames" >&2; rm -f "$GRID_RAW"; exit 1; }
        for run in $(seq 1 "$RUNS"); do
            # The engine's line without its sound, as the raw frames have none.
            grid_time "$WORK/grid.$e.limit" "$TOOL" -nostdin $COMMON -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 30 \
                -i "$GRID_RAW" $X264V "$WORK/grid-limit.mp4"
            grid_time "$WORK/grid.$e.video" "$DRAW" "${FILM_ARGS[@]}" --effect "0,0,0,$e" 1 "$COMMON -i $CLIP $X264V $GRID_OUT"
        done
        rm -f "$GRID_RAW"
    done
    rm -f "$WORK/grid-limit.mp4"
    rm -f "$GRID_OUT"
fi

if echo "$COMPARED" | grep -qw p1limit; then
    trap 'rm -f "$RAW"' EXIT
    $GEN -i "$CLIP" -an -f rawvideo -pix_fmt yuv420p "$RAW"
fi
for job in $COMPARED; do
    rm -f "$WORK/$job.engine" "$WORK/$job.tool" "$WORK/$job.limit" "$WORK/$job.held"
    for run in $(seq 1 "$RUNS"); do
        measure "$job" engine "$run"
        measure "$job" tool "$run"
        if [ "$job" = p1limit ]; then measure "$job" limit "$run"; fi
    done
done
rm -f "$RAW"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); tool: $("$TOOL" -hide_banner -version | head -n 1)"
for job in $COMPARED; do
    ew=$(median "$WORK/$job.engine" 1); tw=$(median "$WORK/$job.tool" 1)
    ec=$(median "$WORK/$job.engine" 2); tc=$(median "$WORK/$job.tool" 2)
    em=$(median "$WORK/$job.engine" 3); tm=$(median "$WORK/$job.tool" 3)
    awk -v j="$job" -v ew="$ew" -v tw="$tw" -v ec="$ec" -v tc="$tc" -v em="$em" -v tm="$tm" 'BEGIN {
        printf "bench %s engine_wall=%.2f tool_wall=%.2f wall_ratio=%.2f engine_cpu=%.2f tool_cpu=%.2f engine_peak_mib=%.1f tool_peak_mib=%.1f mem_ratio=%.2f\n",
            j, ew, tw, ew / tw, ec, tc, em / 1024, tm / 1024, em / tm }'
done
if echo "$COMPARED" | grep -qw p1limit && [ -s "$WORK/p1limit.limit" ]; then
    ew=$(median "$WORK/p1limit.engine" 1); tw=$(median "$WORK/p1limit.tool" 1); lw=$(median "$WORK/p1limit.limit" 1)
    lc=$(median "$WORK/p1limit.limit" 2)
    awk -v ew="$ew" -v tw="$tw" -v lw="$lw" -v lc="$lc" 'BEGIN {
        printf "bench p1limit limit_wall=%.2f limit_cpu=%.2f engine/limit=%.2f tool/limit=%.2f (goal: engine at most 1.07)\n",
            lw, lc, ew / lw, tw / lw }'
fi
if echo "$JOBSET" | grep -qw grid && [ -s "$WORK/grid.0" ]; then
    gw=$(median "$WORK/grid.0" 1)
    for e in $(seq 1 18); do
        ew=$(median "$WORK/grid.$e" 1); ec=$(median "$WORK/grid.$e" 2)
        extra=
        if [ -s "$WORK/grid.$e.limit" ]; then
            lw=$(median "$WORK/grid.$e.limit" 1)
            # The drawn frames' limits have no sound: against the engine's line without it.
            vw=$ew
            [ -s "$WORK/grid.$e.video" ] && vw=$(median "$WORK/grid.$e.video" 1)
            extra=$(awk -v vw="$vw" -v lw="$lw" 'BEGIN { printf " limit_wall=%.2f engine/limit=%.2f", lw, vw / lw }')
        fi
        awk -v e="$e" -v n="${GRID_NAMES[$e]}" -v ew="$ew" -v ec="$ec" -v gw="$gw" -v x="$extra" 'BEGIN {
            printf "bench grid effect=%d name=%s engine_wall=%.2f engine_cpu=%.2f p1_wall=%.2f ratio_to_p1=%.2f%s\n",
                e, n, ew, ec, gw, ew / gw, x }'
    done
fi
if echo "$COMPARED" | grep -qw add100 && [ -s "$WORK/add100.held" ]; then
    echo "add100: memory held per item in the list (KiB, each run): $(cut -d= -f2 "$WORK/add100.held" | tr '\n' ' ')"
fi
if [ -n "${all_kib:-}" ]; then
    awk -v o="$one_kib" -v a="$all_kib" -v ot="$one_threads" -v at="$all_threads" 'BEGIN {
        printf "bench run300 one_task_peak_mib=%.1f run_peak_mib=%.1f mem_ratio=%.2f (goal below 1.50) one_task_threads=%d run_threads=%d\n",
            o / 1024, a / 1024, a / o, ot, at }'
fi
