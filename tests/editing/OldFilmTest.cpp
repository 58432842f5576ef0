// The old film of one run on a real decoder: each picture drawn advances the
// film by two pictures and it starts again at its end; a film of one
// picture keeps giving it; a missing file or one without pictures fails to
// open with a message and gives nothing, at once and without end loops.
#include "editing/OldFilm.h"

#include "editing/core/BitmapEffects.h"
#include "engine/MyUtils.h"
#include "platform/Files.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace editing;

namespace {

int FilmGrey(const plat::TBitmap& b) {
    return plat::ColorG(b.GetPixel(b.Width() / 2, b.Height() / 2));
}

} // namespace

TEST(OldFilm, TwoPicturesAFrameAndBackToTheStart) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    // Ten pictures whose luma steps by 20 from black (16, 36, .., 196): RGB
    // grey k x 23.3 for picture k.
    const std::string clip =
        testsupport::MakeFixture("oldfilm-steps-from-black.mkv",
                                 "-f lavfi -i nullsrc=s=32x18:r=10:d=1,geq=lum='16+N*20':cb=128:cr=128,format=yuv420p "
                                 "-c:v ffv1");
    ASSERT_FALSE(clip.empty());
    TOldFilm film;
    ASSERT_TRUE(film.Open(clip, ExeFolder())) << film.LastError();
    std::vector<int> greys;
    for (int i = 0; i < 7; ++i) {
        plat::TBitmap p;
        ASSERT_TRUE(film.NextPicture(p)) << i;
        greys.push_back(FilmGrey(p));
    }
    const int want[] = {23, 70, 116, 163, 210, 23, 70};
    for (size_t i = 0; i < greys.size(); ++i)
        EXPECT_NEAR(greys[i], want[i], 6) << "picture " << i;

    // The renderer multiplies the film into the frame.
    BitmapEffects::BitmapEffectsStartup();
    plat::TBitmap frame(40, 20, plat::pf24bit);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            frame.SetPixel(x, y, plat::RGBColor(250, 250, 250));
    TEffectSettings s;
    s.Effect_ID = efOldFilm;
    film.Rewind();
    DrawEffect(frame, s, 0, 0, 40, 20, &film);
    EXPECT_NEAR(plat::ColorG(frame.GetPixel(20, 10)), 23, 8) << "white times the film's second picture";
}

TEST(OldFilm, OnePictureMissingFilesAndFilesWithoutPictures) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    const std::string one = testsupport::MakeFixture(
        "oldfilm-one.mkv", "-f lavfi -i color=c=0x808080:s=16x16:r=1:d=1 -frames:v 1 -c:v ffv1");
    ASSERT_FALSE(one.empty());
    TOldFilm film;
    ASSERT_TRUE(film.Open(one, ExeFolder())) << film.LastError();
    for (int i = 0; i < 3; ++i) {
        plat::TBitmap p;
        EXPECT_TRUE(film.NextPicture(p)) << "a film of one picture keeps giving it (" << i << ")";
        EXPECT_NEAR(FilmGrey(p), 128, 8);
    }

    TOldFilm missing;
    EXPECT_FALSE(missing.Open("/nonexistent/oldfilm.dat", ExeFolder()));
    EXPECT_NE(missing.LastError().find("/nonexistent/oldfilm.dat"), std::string::npos) << missing.LastError();
    plat::TBitmap p;
    EXPECT_FALSE(missing.NextPicture(p));
    EXPECT_FALSE(missing.IsOpen());

    const std::string sound = testsupport::MakeFixture("oldfilm-sound.wav", "-f lavfi -i sine=duration=0.2");
    ASSERT_FALSE(sound.empty());
    TOldFilm silent;
    EXPECT_FALSE(silent.Open(sound, ExeFolder()));
    EXPECT_FALSE(silent.NextPicture(p));
}

TEST(OldFilm, TheClipTheBuildMakes) {
    ASSERT_TRUE(testsupport::LoadFFmpeg());
    TOldFilm film;
    ASSERT_TRUE(film.Open(plat::ExeDir() + "../bin/data/oldfilm.dat", ExeFolder())) << film.LastError();
    // Thirty pictures: twenty frames go through it once and start it again.
    int grain = 0;
    for (int i = 0; i < 20; ++i) {
        plat::TBitmap p;
        ASSERT_TRUE(film.NextPicture(p)) << i;
        ASSERT_GT(p.Width(), 0);
        const plat::TColor a = p.GetPixel(10, 10), b = p.GetPixel(11, 10);
        grain += a != b;
    }
    EXPECT_GT(grain, 10) << "grain: neighbouring pixels differ";
}
