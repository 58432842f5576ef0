#!/usr/bin/env python3
"""Checks that the catalogue's profile values really encode on this machine.

For every distinct setting of resources/format/formaten.dat (or those whose
ID is given), a one-second lavfi clip (test picture and a tone, stereo or
5.1) is converted with the ffmpeg tool using the encoder, container, size,
frame rate, bit rates, sample rate and channels the profile names, mapped as
the converter's output options map them (H264 -> libx264, VP9 -> libvpx-vp9,
AV1 -> libaom-av1, the ProRes names -> prores_ks profiles, MP3 -> libmp3lame,
Opus -> libopus, the container rules of WebM, MKV, AVI, 3GP, VOB, MPG, ...).
The output is then read back with ffprobe. AV1 is encoded at libaom's
fastest speed (its default one takes minutes). A developer's check, not a test:

  tools/check-catalogue-encodes.py [ID ...]
"""
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_catalogue(path):
    lines = open(path, encoding="utf-8").read().split("\n")

    def value(s):
        a = s.find(">")
        b = s.find("<", a + 1)
        return s[a + 1:b] if a >= 0 and b >= 0 else ""

    i, out = 1, []
    while i < len(lines) and "</Product>" not in lines[i]:
        q = lines[i].split('"')
        e = dict(id=int(q[1]), ext=q[3], cap=q[5], icon=q[7], cat=int(q[9]))
        i += 1
        e["name"] = value(lines[i]); i += 2
        e["desc"] = value(lines[i]); i += 1
        for k in ("res", "fr", "vbr", "abr", "sr", "ch"):
            e[k] = value(lines[i]); i += 1
        for k, tag in (("aenc", "AudioEnclist"), ("venc", "VideoEnclist")):
            e[k] = ""
            if "<%s>" % tag in lines[i]:
                e[k] = value(lines[i]); i += 1
            elif "<%s/>" % tag in lines[i]:
                i += 1
        i += 1
        e["w"] = int(value(lines[i])); i += 2
        e["h"] = int(value(lines[i])); i += 1
        for k in ("vb", "frame", "srate", "ab", "chans", "interp", "resize"):
            e[k] = int(value(lines[i])); i += 1
        e["zoom"] = value(lines[i]); i += 1
        for k, tag in (("ae", "AudioEncoder"), ("ve", "VideoEncoder")):
            e[k] = ""
            if "<%s>" % tag in lines[i]:
                e[k] = value(lines[i]); i += 1
            elif "<%s/>" % tag in lines[i]:
                i += 1
        e["norm"] = 0
        if "<Norm>" in lines[i]:
            e["norm"] = int(value(lines[i])); i += 1
        if "<Formate>" in lines[i]:
            i += 1
        i += 2
        out.append(e)
    return out


PRORES = {"prores 422 proxy": ["-profile:v", "0"], "prores 422 lt": ["-profile:v", "1"],
          "prores 422": ["-profile:v", "2"], "prores 422 hq": ["-profile:v", "3"],
          "prores 4444": ["-profile:v", "4", "-pix_fmt", "yuva444p10le"],
          "prores 4444 xq": ["-profile:v", "5", "-pix_fmt", "yuva444p10le"]}


def video_encoder(ve):
    v = ve.lower()
    if v in PRORES:
        return ["-c:v", "prores_ks"] + PRORES[v]
    return {"h264": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast"],
            "h265": ["-c:v", "libx265"],
            "vp9": ["-c:v", "libvpx-vp9", "-speed", "4", "-tile-columns", "2", "-row-mt", "1"],
            # libaom's default speed takes minutes for this one second of
            # 720p: the check asks for its fastest speed (same stream format).
            "av1": ["-c:v", "libaom-av1", "-pix_fmt", "yuv420p10le", "-cpu-used", "8", "-row-mt", "1"],
            "xvid": ["-c:v", "libxvid"],
            "divx": ["-c:v", "mpeg4", "-tag:v", "DIVX"],
            "mpeg4": ["-c:v", "mpeg4"],
            "mpeg2video": ["-c:v", "mpeg2video"],
            "": []}[v]


AUDIO = {"aac": "aac", "mp3": "libmp3lame", "ac3": "ac3", "opus": "libopus", "vorbis": "libvorbis", "flac": "flac",
         "alac": "alac", "pcm_s16le": "pcm_s16le", "pcm_s24le": "pcm_s24le", "mp2": "mp2", "": ""}


def command(e, surround, out):
    ext = e["ext"]
    video = e["res"] != "0*0"
    src = ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=1",
           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"]
    chans = 6 if surround else 2
    filt = ["-filter_complex", "[1:a]pan=%s|%s[a]" % ("5.1" if surround else "stereo",
                                                     "|".join("c%d=c0" % k for k in range(chans)))]
    maps = (["-map", "0:v"] if video else []) + (["-map", "[a]"] if ext != ".gif" else [])
    if ext == ".gif":
        filt = []
    opts = []
    ve = e["ve"].lower()
    ae = e["ae"].lower()
    if ext == ".mkv" and ve not in ("vp9", "h265", "av1", "copy"):
        ve = "h264"
    if ext in (".mp4", ".m4v", ".mov") and not ve:
        ve = "h264"
    if ext == ".ogv":
        ve = ""
        opts += ["-c:v", "libtheora"]
    if ext == ".wmv":
        ve, ae = "", ""
        opts += ["-c:v", "wmv2", "-c:a", "wmav2"]
    if ext == ".webm":
        opts += ["-f", "webm"]
        ae = "vorbis"
    if ext == ".avi" and not ae:
        ae = "mp3"
    if ext in (".ogg", ".ogv") and not ae:
        ae = "vorbis"
    if ext == ".wma":
        ae = ""
        opts += ["-c:a", "wmav2"]
    if video and e["w"] > 0 and ext != ".vob":
        opts += ["-s", "%dx%d" % (e["w"], e["h"])]
    if video and e["frame"] > 0:
        opts += ["-r", "%g" % (e["frame"] / 1000)]
    if video and e["vb"] > 0:
        opts += ["-b:v", "%dk" % (e["vb"] // 1000)]
    if video and ext != ".vob":
        opts += video_encoder(ve)
    if not video:
        opts += ["-vn"]
    ch = e["chans"] if e["chans"] > 0 else (6 if surround and ae in ("ac3", "aac", "flac", "alac") or
                                            surround and ae.startswith("pcm") else 2)
    if ext == ".3gp":
        opts += ["-ac", "1", "-ar", "8000", "-b:a", "12.2k"]
    elif ext != ".gif" and ext != ".vob":
        opts += ["-ac", str(ch)]
        if e["srate"] > 0 and ae != "opus":
            opts += ["-ar", str(e["srate"])]
        if e["ab"] > 0:
            opts += ["-b:a", "%dk" % (e["ab"] // 1000)]
    if AUDIO.get(ae) and ext != ".vob":
        opts += ["-c:a", AUDIO[ae]]
    if ext == ".vob":
        opts += ["-target", ("pal-" if e["norm"] == 1 else "ntsc-") + "dvd"]
    if ext == ".mpg":
        opts += ["-f", "dvd"]
    if ext == ".gif":
        opts += ["-an"]
    if ext == ".m4r":
        opts += ["-t", "40", "-f", "ipod"]
    return ["ffmpeg", "-nostdin", "-v", "error", "-y"] + src + filt + maps + opts + [out]


def probe(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,channels,sample_rate",
                        "-of", "compact", path], capture_output=True, text=True)
    return r.stdout.strip().replace("\n", " ; ")


def main():
    entries = read_catalogue(os.path.join(ROOT, "resources", "format", "formaten.dat"))
    want = set(int(a) for a in sys.argv[1:])
    seen, failed, checked = {}, 0, 0
    encoders = set()
    with tempfile.TemporaryDirectory() as tmp:
        for e in entries:
            if want and e["id"] not in want:
                continue
            surround = "5.1" in e["ch"]
            out = os.path.join(tmp, "out" + (".m4a" if e["ext"] == ".m4r" else e["ext"]))
            cmd = command(e, surround, out)
            key = " ".join(cmd)
            if key in seen:
                continue
            seen[key] = e["id"]
            t = time.time()
            r = subprocess.run(cmd, capture_output=True, text=True)
            ok = r.returncode == 0 and os.path.exists(out) and os.path.getsize(out) > 0
            checked += 1
            for i, a in enumerate(cmd):
                if a in ("-c:v", "-c:a"):
                    encoders.add(cmd[i + 1])
            if ok:
                print("ok   %4d %-28s %5.1fs  %s" % (e["id"], e["name"][:28], time.time() - t, probe(out)))
            else:
                failed += 1
                print("FAIL %4d %s\n     %s\n     %s" % (e["id"], e["name"], key, r.stderr.strip()[-400:]))
            if os.path.exists(out):
                os.remove(out)
    print("%d distinct settings checked, %d failed; encoders: %s" % (checked, failed, ", ".join(sorted(encoders))))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
