// The adding of files without a window (tools/bench.sh, job add100): every
// file named on the command line goes through ADD_VIDEO's probing
// (converter/core/AddVideo) in one process, into one task list, with an
// MP4 profile. Prints the number added and refused and the memory the list
// holds per item (resident size after the batch less before it, divided by
// the items) on stderr; exits 1 when a file was refused.
#include "converter/core/AddVideo.h"
#include "converter/core/ConverterShell.h"
#include "engine/EngineStartup.h"
#include "media/FFDecode.h"
#include "shell/model/MyType.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [FILE ...]\n", argv[0]);
        return 2;
    }
    EngineStartup();
    int rc = 0;
    {
        TDIZuzoziv decoder;
        decoder.SetTriggerEventInMainThread(false);
        if (!decoder.LoadAVLib("")) {
            std::fprintf(stderr, "loading the FFmpeg libraries failed: %s\n", decoder.LastErrMsg().c_str());
            EngineShutdown();
            return 1;
        }
        TFormat profile;
        profile.Format = ".mp4";
        profile.Name = "MP4";
        profile.Width = profile.Height = -1;
        profile.Video_Bitrate = -1;
        profile.Audio_Bitrate = 128000;
        profile.Frame_Rate = -1;
        profile.VideoEncoder = profile.AudioEncoder = "-1";
        profile.Zoom = "1";
        converter::TAddVideoContext ctx;
        ctx.Profile = &profile;
        ctx.ProfileIndex = 0;
        ctx.AllFormatsFilter = converter::AllFormatsFilter();
        TDVDItemList list;
        std::vector<std::string> files(argv + 1, argv + argc);
        // A first file warms the libraries up (codecs, MediaInfo), so the
        // figure per item is what the list holds.
        {
            TDVDItemList warm;
            converter::AddVideoFiles(decoder, {files.front()}, warm, ctx);
        }
        const long before = ResidentKiB();
        const converter::TAddVideoResult r = converter::AddVideoFiles(decoder, files, list, ctx);
        const long after = ResidentKiB();
        std::fprintf(stderr, "added=%d refused=%d held_per_item_kib=%.1f\n", r.Added, r.Failed,
                     r.Added ? double(after - before) / r.Added : 0.0);
        for (const std::string& n : r.FailedNames)
            std::fprintf(stderr, "refused: %s\n", n.c_str());
        if (r.Failed) rc = 1;
    }
    EngineShutdown();
    return rc;
}
