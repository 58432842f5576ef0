// Real tasks against the ffmpeg tool: small inputs made at test time and
// helpers that run one command line as a task of the encoder component.
#pragma once

#include "transcoder/FFEncode.h"
#include "engine/FFEntryPoints.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace e2e {

using testsupport::FixtureDir;
using testsupport::LogCapture;
using testsupport::LoggedMessage;
using testsupport::MakeFixture;
using testsupport::RunCommand;

// Two seconds of 64x48 MPEG-4 video (25 fps, a key frame every 10) and
// 44.1 kHz mono PCM in MKV.
inline std::string AvFixture() {
    return MakeFixture("mux_av.mkv", "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i "
                                     "sine=duration=2:sample_rate=44100 -c:v mpeg4 -g 10 -c:a pcm_s16le");
}

// Small inputs of the end-to-end cases, by the key their command lines name
// them with (@key). Text inputs are written here; media comes from the
// tool's lavfi sources.
inline std::map<std::string, std::string> EndToEndInputs() {
    std::map<std::string, std::string> in;
    in["av"] = AvFixture();
    in["av32"] = MakeFixture("mux_av32.mkv", "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i "
                                             "sine=duration=2:sample_rate=32000 -c:v mpeg4 -g 10 -c:a pcm_s16le");
    // Variable frame rate: every third frame of a 25 fps source left out,
    // so frames are 40 ms and 80 ms apart.
    in["vfr"] = MakeFixture("mux_vfr.mkv", "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                                           "-vf select='not(eq(mod(n\\,3)\\,1))' -fps_mode vfr -c:v mpeg4");
    // Video with two audio streams of different rates.
    in["two"] =
        MakeFixture("mux_two_audio.mkv",
                    "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -f lavfi -i sine=frequency=440:duration=1 "
                    "-f lavfi -i sine=frequency=880:duration=1:sample_rate=22050 -map 0 -map 1 -map 2 "
                    "-c:v mpeg4 -c:a pcm_s16le");
    // A picture turned by its display matrix.
    in["rot"] = MakeFixture("mux_rotated.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v mpeg4 "
                                               "-metadata:s:v:0 rotate=90");
    // Half a second of audio, shorter than the others.
    in["short"] = MakeFixture("mux_short.wav", "-f lavfi -i sine=frequency=660:duration=0.5:sample_rate=44100");
    const std::string srt = FixtureDir() + "mux_cues.srt";
    std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:00,900\nHello <i>world</i>\n\n"
                          "2\n00:00:01,000 --> 00:00:01,500\nSecond line\nand more\n\n"
                          "3\n00:00:01,600 --> 00:00:03,000\nLast\n";
    in["srt"] = srt;
    in["ass"] = MakeFixture("mux_cues.ass", "-i '" + srt + "'");
    // Global and stream metadata with two chapters, from a metadata file.
    const std::string meta = FixtureDir() + "mux_meta.txt";
    std::ofstream(meta) << ";FFMETADATA1\ntitle=Fixture title\nartist=Somebody\ncomment=with \\= sign\n\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=800\ntitle=Opening\n\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=800\nEND=2000\ntitle=Second part\n";
    in["chap"] =
        MakeFixture("mux_chapters.mkv",
                    "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i "
                    "sine=duration=2:sample_rate=32000 -i '" +
                        meta +
                        "' -map 0 -map 1 -map_metadata 2 -c:v mpeg4 -c:a pcm_s16le -metadata:s:v:0 title=Picture "
                        "-metadata:s:a:0 language=fra -metadata:s:a:0 title=Tone");
    return in;
}

// `text` with each @key replaced by the quoted path of that key in `files`.
inline std::string Expand(const std::string& text, const std::map<std::string, std::string>& files) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '@') {
            out += text[i];
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && isalnum(static_cast<unsigned char>(text[j])))
            j++;
        const auto it = files.find(text.substr(i + 1, j - i - 1));
        EXPECT_TRUE(it != files.end()) << text;
        if (it != files.end()) out += "\"" + it->second + "\"";
        i = j - 1;
    }
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs one command line as the only task of `enc`; empty on success, else
// the failure text.
inline std::string RunTask(TZOVudodir& enc, const std::string& args) {
    LogCapture log;
    enc.ClearTasks();
    const int idx = enc.AddTask(args);
    if (idx < 0) return "not added: " + enc.LastErrMsg();
    bool finished = false;
    std::string error = "no end event";
    enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
        if (t.TaskIndex == idx) {
            finished = t.Finished && !t.Exception;
            error = t.ExceptionMsg;
        }
    });
    enc.Start(0); // runs in this thread to the end
    enc.SetOnTerminate(nullptr);
    if (finished) return std::string();
    for (const LoggedMessage& m : log.Messages())
        if (m.level <= AV_LOG_ERROR) error += "\n" + m.text;
    return "failed: " + error;
}

// Runs `args` as a task of `enc` and `tool_args` with the ffmpeg tool; false
// (with a test failure) when either fails.
inline bool RunBoth(TZOVudodir& enc, const std::string& args, const std::string& tool_args) {
    const std::string error = RunTask(enc, args);
    if (!error.empty()) {
        ADD_FAILURE() << error << "\n" << args;
        return false;
    }
    const int ret = RunCommand("ffmpeg -hide_banner -loglevel error " + tool_args);
    EXPECT_EQ(ret, 0) << tool_args;
    return ret == 0;
}

// ffprobe's reading of `file` (compact lines), messages left out (an MP4
// whose chapters carry no titles is read with an error message).
inline std::string ProbeCompact(const std::string& file, const std::string& what) {
    std::string out;
    RunCommand("ffprobe -v fatal " + what + " -of compact '" + file + "' 2>/dev/null", &out);
    return out;
}

} // namespace e2e
