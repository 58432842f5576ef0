// A player with a window-less display for the player tests: pictures are
// timed and "shown" exactly as the window would show them, but nothing is
// drawn. The test records what was shown.
#pragma once

#include "media/FFBasePlay.h"
#include "media/FFBasePlayState.h"
#include "media/FFPlay.h"

#include <atomic>
#include <cmath>

class TTestDisplayPlayer : public TFFBasePlayer {
public:
    explicit TTestDisplayPlayer(TObject* AOwner = nullptr) : TFFBasePlayer(AOwner) {}
    // The display must stop the file while its virtual functions still exist.
    ~TTestDisplayPlayer() override { Stop(true); }
    const char* ClassName() const override { return "TTestDisplayPlayer"; }

    std::atomic<int> Shown{0};         // pictures shown
    std::atomic<double> ShownPTS{NAN}; // seconds, of the last picture shown
    std::atomic<int> ShownSerial{-1};
    // The first picture the decoder queued for the newest serial (where a
    // seek landed, whatever the display dropped later on a slow machine).
    std::atomic<double> FirstQueuedPTS{NAN};
    std::atomic<int> FirstQueuedSerial{-1};
    std::atomic<int> FileOpens{0};

    using TFFBasePlayer::CurrentFrame;
    using TFFBasePlayer::FFrameTgtFmts;
    bool CurrentFrame(plat::TBitmap*&, int64_t&) override { return false; } // nothing is drawn

protected:
    int queue_picture(TVideoState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                      int serial) override {
        // The production queueing step: only what this display records is its own.
        const bool queued =
            ffplay::QueueDecodedPicture(is, src_frame, pts, duration, pos, serial, [this](const ffplay::TFFFrame& vp) {
                FFrameWidth = vp.width;
                FFrameHeight = vp.height;
                if (vp.serial != FirstQueuedSerial) {
                    FirstQueuedPTS = vp.pts;
                    FirstQueuedSerial = vp.serial;
                }
            });
        return queued ? 0 : -1;
    }

    void subtitle_thread(TVideoState* is) override {
        for (;;) {
            ffplay::TFFFrame* sp = ffplay::frame_queue_peek_writable(&is->subpq);
            if (!sp) return;
            if (decoder_decode_frame(is, 3, nullptr, &sp->sub) <= 0) return;
            ff::avsubtitle_free(&sp->sub); // nothing draws subtitles here
        }
    }

    void video_refresh(TVideoState* is, double& remaining_time) override {
        using namespace ffplay;
        if (!is->paused && get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && is->realtime)
            check_external_clock_speed(is);
        if (!is->video_st) return;
        for (;;) {
            if (frame_queue_nb_remaining(&is->pictq) == 0) break;
            TFFFrame* lastvp = frame_queue_peek_last(&is->pictq);
            TFFFrame* vp = frame_queue_peek(&is->pictq);
            if (vp->serial != is->videoq.serial || is->seek_paused == 1) {
                frame_queue_next(&is->pictq);
                continue;
            }
            if (lastvp->serial != vp->serial) is->frame_timer = Now();
            // Opened paused, the display shows the first picture and then holds
            // it, even when the decoder has queued more before it counted them.
            const bool openedPaused = is->open_paused && !is->pictq.rindex_shown;
            if (is->paused && !openedPaused && !is->seek_paused) {
                if (!std::isnan(vp->pts)) update_video_pts(is, vp->pts, vp->serial);
                break;
            }
            double delay = compute_target_delay(vp_duration(is, lastvp, vp), is);
            double time = Now();
            if (time < is->frame_timer + delay) {
                remaining_time = std::min(is->frame_timer + delay - time, remaining_time);
                break;
            }
            is->frame_timer = is->frame_timer + delay;
            if (delay > 0 && time - is->frame_timer > AV_SYNC_THRESHOLD_MAX) is->frame_timer = time;
            if (!std::isnan(vp->pts)) update_video_pts(is, vp->pts, vp->serial);
            if (frame_queue_nb_remaining(&is->pictq) > 1 && !is->step) {
                TFFFrame* nextvp = frame_queue_peek_next(&is->pictq);
                double duration = vp_duration(is, vp, nextvp);
                if ((Fframedrop > 0 || (Fframedrop && get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER)) &&
                    time > is->frame_timer + duration) {
                    is->frame_drops_late++;
                    frame_queue_next(&is->pictq);
                    continue;
                }
            }
            frame_queue_next(&is->pictq);
            is->force_refresh = 1;
            if (is->step && !is->paused) stream_toggle_pause(is);
            break;
        }
        if (is->force_refresh && is->pictq.rindex_shown) {
            TFFFrame* shown = frame_queue_peek_last(&is->pictq);
            ShownPTS = shown->pts;
            ShownSerial = shown->serial;
            Shown++;
            if (is->seek_paused == 2) is->seek_paused = 0;
            if (is->open_paused > 1) is->open_paused = 0;
        }
        is->force_refresh = 0;
    }

    void DoFileOpen() override { FileOpens++; }
    void SetShowMode(TShowMode AValue) override { FShowMode = AValue; }
};
