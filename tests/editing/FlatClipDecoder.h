// The preview windows' tests on a real decoder: a one-second flat 160 x 90
// clip made with the ffmpeg tool, open on the decoder with its first picture
// decoded and copied, as the converter hands them to a window.
#pragma once

#include "engine/MyUtils.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace edtest {

struct TFlatClipDecoder {
    std::string Clip;
    TDIZuzoziv Decoder;
    plat::TBitmap First;
};

// Makes the clip (the fixture AName) and opens it on d; a failure is fatal
// to the caller through ASSERT_NO_FATAL_FAILURE.
inline void OpenFlatClip(const char* AName, TFlatClipDecoder& d) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    d.Clip = testsupport::MakeFixture(AName,
                                      "-f lavfi -i color=c=0x3080C0:size=160x90:rate=25:duration=1 -c:v mpeg4 -q:v 5");
    ASSERT_FALSE(d.Clip.empty());
    ASSERT_TRUE(d.Decoder.LoadAVLib(ExeFolder())) << d.Decoder.LastErrMsg();
    ASSERT_TRUE(d.Decoder.LoadFile(d.Clip));
    ASSERT_TRUE(d.Decoder.Decode());
    ASSERT_TRUE(d.Decoder.CopyToBitmap(&d.First));
}

} // namespace edtest
