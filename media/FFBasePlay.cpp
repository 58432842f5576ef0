/*
 * Plays a media file with FFmpeg for reading and decoding and SDL for sound. A read thread fills
 * packet queues, a thread per stream decodes and filters into frame queues, the SDL callback
 * drains the sound and the play thread's event loop drives the pictures. A seek flushes the packet
 * queues and raises their serial; packets, frames and clocks carry a serial, so stale ones are
 * recognised. States and positions pass through a ring to an event thread. Stopping posts a quit
 * event, on which the play thread frees the open file's state under the data lock.
 */
#include "media/FFBasePlay.h"

#include "engine/CmdUtils.h"
#include "engine/FFHandles.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "engine/MyUtils.h"
#include "engine/OptCommon.h"
#include "media/FFBasePlayState.h"
#include "media/FFDecode.h"
#include "media/SDLLoader.h"
#include "platform/Bitmap.h"
#include "platform/Format.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

using namespace ffplay;

// ============================================================================
// Packet and frame queues, clocks
// ============================================================================

namespace ffplay {

double Now() {
    // FFmpeg's relative clock in microseconds, turned into seconds. Its zero point has no meaning,
    // so the values serve for differences.
    return double(ff::av_gettime_relative()) / 1000000.0;
}

int packet_queue_init(TPacketQueue* q) {
    q->pkt_list = ff::av_fifo_alloc2(1, sizeof(MyAVPacketList), AV_FIFO_FLAG_AUTO_GROW);
    if (!q->pkt_list) return AVERROR(ENOMEM);
    q->nb_packets = 0;
    q->size = 0;
    q->duration = 0;
    q->serial = 0;
    q->eof = 0;
    // A new queue starts aborted: puts fail and gets return -1 until packet_queue_start clears the
    // flag. A decoder therefore has to start its queue before its thread.
    q->abort_request = 1;
    return 0;
}

// The caller holds q->mutex. On a negative result the packet still belongs to the caller, and
// packet_queue_put frees it then.
static int packet_queue_put_private(TPacketQueue* q, AVPacket* pkt) {
    if (q->abort_request) return -1;
    // The packet is stamped with the serial in force now; a later flush raises the queue's serial,
    // and the stamp then shows that the packet is from before it.
    MyAVPacketList pkt1{pkt, q->serial.load()};
    int ret = ff::av_fifo_write(q->pkt_list, &pkt1, 1);
    if (ret < 0) return ret;
    q->nb_packets += 1;
    // The list entry counts together with the payload, so that a great many tiny packets still
    // fill the budget the read thread compares with MAX_QUEUE_SIZE.
    q->size += pkt1.pkt->size + int(sizeof(pkt1));
    q->duration += pkt1.pkt->duration;
    // A packet after the end of the file (a seek back, for instance) cancels the end mark that
    // lets frame_queue_peek_readable give up.
    q->eof = 0;
    q->cond.notify_one();
    return 0;
}

// Takes over the content of pkt in both outcomes: it is moved into a packet of the queue or
// released. The caller's packet is blank afterwards and can be used for the next read.
int packet_queue_put(TPacketQueue* q, AVPacket* pkt) {
    AVPacket* pkt1 = ff::av_packet_alloc();
    if (!pkt1) {
        ff::av_packet_unref(pkt);
        return -1;
    }
    ff::av_packet_move_ref(pkt1, pkt);
    int ret;
    {
        std::lock_guard<std::mutex> g(q->mutex);
        ret = packet_queue_put_private(q, pkt1);
    }
    if (ret < 0) ff::av_packet_free(&pkt1);
    return ret;
}

// A packet without data tells a decoder to hand out the frames it still holds. The caller passes a
// blank packet, such as one left by a failed read or by packet_queue_put.
int packet_queue_put_nullpacket(TPacketQueue* q, AVPacket* pkt, int stream_index) {
    pkt->stream_index = stream_index;
    return packet_queue_put(q, pkt);
}

void packet_queue_flush(TPacketQueue* q) {
    std::lock_guard<std::mutex> g(q->mutex);
    MyAVPacketList pkt1;
    // The test for a missing list lets stream_close destroy queues whose initialisation was never
    // reached because an earlier one failed.
    while (q->pkt_list && ff::av_fifo_read(q->pkt_list, &pkt1, 1) >= 0)
        ff::av_packet_free(&pkt1.pkt);
    q->nb_packets = 0;
    q->size = 0;
    q->duration = 0;
    // The new serial makes obsolete also what has left the queue already: the packet in the
    // decoder's hands, the frames made from it and the clocks set by them.
    q->serial += 1;
}

void packet_queue_destroy(TPacketQueue* q) {
    packet_queue_flush(q);
    if (q->pkt_list) ff::av_fifo_freep2(&q->pkt_list);
}

void packet_queue_abort(TPacketQueue* q) {
    std::lock_guard<std::mutex> g(q->mutex);
    q->abort_request = 1;
    // The flag is set under the mutex that packet_queue_get holds between its test and its wait,
    // so a getter cannot fall asleep after missing it.
    q->cond.notify_all();
}

void packet_queue_start(TPacketQueue* q) {
    std::lock_guard<std::mutex> g(q->mutex);
    q->abort_request = 0;
    // Starting counts as a break in the stream too. A fresh queue goes from serial 0 to 1, and a
    // queue used again after a stream switch differs from its former packets.
    q->serial += 1;
}

// Returns 1 with a packet, 0 when the queue is empty and block is off, and -1 when aborted. serial
// may be null; otherwise it receives the serial the packet was queued under.
int packet_queue_get(TPacketQueue* q, AVPacket* pkt, int block, int* serial) {
    std::unique_lock<std::mutex> l(q->mutex);
    for (;;) {
        // Tested before the list is read, so an aborted queue yields nothing even while packets
        // remain in it; decoder_abort flushes those later.
        if (q->abort_request) return -1;
        MyAVPacketList pkt1;
        if (ff::av_fifo_read(q->pkt_list, &pkt1, 1) >= 0) {
            q->nb_packets -= 1;
            // Takes off exactly what packet_queue_put_private added, payload and list entry, so
            // that the sum returns to 0 when the queue runs empty.
            q->size -= pkt1.pkt->size + int(sizeof(pkt1));
            q->duration -= pkt1.pkt->duration;
            ff::av_packet_move_ref(pkt, pkt1.pkt);
            if (serial) *serial = pkt1.serial;
            ff::av_packet_free(&pkt1.pkt);
            return 1;
        }
        if (!block) return 0;
        q->cond.wait(l);
    }
}

// Prepares a ring of reusable frames over a packet queue, whose abort flag and serial the ring
// borrows. With keep_last the frame shown last stays in its slot, for redrawing, until the next
// one replaces it.
int frame_queue_init(TFrameQueue* f, TPacketQueue* pktq, int max_size, int keep_last) {
    f->pktq = pktq;
    f->max_size = std::min(max_size, FRAME_QUEUE_SIZE);
    f->keep_last = !!keep_last;
    for (int i = 0; i < f->max_size; i++)
        if (!(f->queue[i].frame = ff::av_frame_alloc())) return AVERROR(ENOMEM);
    f->inited = true;
    return 0;
}

void frame_queue_unref_item(TFFFrame* vp) {
    // The slot's own lock keeps a thread that copies details of the shown picture, as
    // CurrentAVFrame does, from meeting a frame that is being released.
    std::lock_guard<std::mutex> g(vp->lock);
    if (vp->frame) ff::av_frame_unref(vp->frame);
    ff::avsubtitle_free(&vp->sub);
}

void frame_queue_destroy(TFrameQueue* f) {
    for (int i = 0; i < f->max_size; i++) {
        TFFFrame* vp = &f->queue[i];
        // Slots without a frame are passed over, so a ring whose initialisation stopped half-way
        // can be destroyed as well.
        if (!vp->frame) continue;
        frame_queue_unref_item(vp);
        ff::av_frame_free(&vp->frame);
        vp->bmpx.reset();
    }
    f->inited = false;
}

// Wakes both sides after the packet queue was aborted or reached its end. Taking the mutex first
// makes sure that a waiter is either before its test or really asleep.
void frame_queue_signal(TFrameQueue* f) {
    std::lock_guard<std::mutex> g(f->mutex);
    f->cond.notify_all();
}

TFFFrame* frame_queue_peek(TFrameQueue* f) {
    // rindex_shown is 1 while the slot at rindex holds the frame already shown. With 3 slots,
    // rindex 2 and rindex_shown 1, the next frame is in slot (2 + 1) % 3 = 0.
    return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

TFFFrame* frame_queue_peek_next(TFrameQueue* f) {
    // The frame after the next one. The caller must know that it exists, for no count is checked
    // here; compute it from frame_queue_nb_remaining.
    return &f->queue[(f->rindex + f->rindex_shown + 1) % f->max_size];
}

TFFFrame* frame_queue_peek_last(TFrameQueue* f) {
    // With keep_last, once a frame was shown, this is the picture on the screen; before that it is
    // the first one waiting.
    return &f->queue[f->rindex];
}

// Waits for a free slot and returns it without making it visible to the reader: that takes
// frame_queue_push. Null means that the packet queue was aborted.
TFFFrame* frame_queue_peek_writable(TFrameQueue* f) {
    {
        std::unique_lock<std::mutex> l(f->mutex);
        // The condition looks at the packet queue's flag, not at one of its own. That is why
        // decoder_abort aborts the packet queue first and then signals the frame queue.
        while (f->size >= f->max_size && !f->pktq->abort_request)
            f->cond.wait(l);
    }
    if (f->pktq->abort_request) return nullptr;
    return &f->queue[f->windex];
}

TFFFrame* frame_queue_peek_readable(TFrameQueue* f) {
    {
        std::unique_lock<std::mutex> l(f->mutex);
        // A frame shown already is not counted as readable. The end mark also stops the wait;
        // otherwise the sound callback would hang at the end of a file that has no more samples.
        while (f->size - f->rindex_shown <= 0 && !f->pktq->abort_request && !f->pktq->eof)
            f->cond.wait(l);
    }
    if (f->pktq->abort_request) return nullptr;
    // At the end of the file the frames left are still handed out; null comes when the last one
    // has been taken.
    if (f->pktq->eof && f->size - f->rindex_shown <= 0) return nullptr;
    return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

void frame_queue_push(TFrameQueue* f) {
    // The write index belongs to the decoding thread alone and needs no lock; the size is shared
    // with the reader and changes under the mutex.
    if (++f->windex == f->max_size) f->windex = 0;
    std::lock_guard<std::mutex> g(f->mutex);
    f->size += 1;
    f->cond.notify_one();
}

void frame_queue_next(TFrameQueue* f) {
    // The first call with keep_last releases nothing: it marks the frame as shown and leaves it in
    // place. From then on each call frees the frame shown before and moves to the one after it.
    if (f->keep_last && !f->rindex_shown) {
        f->rindex_shown = 1;
        return;
    }
    // The slot is emptied before the size goes down, so the writer cannot get a slot that still
    // holds a frame.
    frame_queue_unref_item(&f->queue[f->rindex]);
    if (++f->rindex == f->max_size) f->rindex = 0;
    std::lock_guard<std::mutex> g(f->mutex);
    f->size -= 1;
    f->cond.notify_one();
}

int frame_queue_nb_remaining(TFrameQueue* f) {
    // The kept frame is in size but has been shown, so it is taken off: size 3 with one shown
    // frame leaves 2 to show.
    return f->size - f->rindex_shown;
}

int64_t frame_queue_last_pos(TFrameQueue* f) {
    TFFFrame* fp = &f->queue[f->rindex];
    // The position counts just while a frame was shown and belongs to the current serial; after a
    // seek the old place is answered with -1 until the next picture.
    if (f->rindex_shown && fp->serial == f->pktq->serial) return fp->pos;
    return -1;
}

// Reads a pair that the sound callback writes without a lock. audio_decode_frame sets the serial
// to -1, stores the position and then the new serial; seeing the same serial before and after
// therefore means that the position belongs to it.
int64_t audio_last_pos(TVideoState* is) {
    const int serial = is->audio_pos_serial;
    const int64_t pos = is->audio_pos;
    return serial >= 0 && serial == is->audioq.serial && is->audio_pos_serial == serial ? pos : -1;
}

double get_clock(TClock* c) {
    // A clock set before the latest flush of its queue has no value. Callers must test for NaN;
    // UpdatePosition turns this check off for a moment to read the old time on purpose.
    if (c->check_serial && c->queue_serial && *c->queue_serial != c->serial) return NaN();
    if (c->paused) return c->pts;
    double time = Now();
    // Equals pts + elapsed * speed. Set to 10 at time 100 with speed 2, the clock has a drift of
    // -90, and at time 103 it reads -90 + 103 - 3 * (1 - 2) = 16.
    return c->pts_drift + time - (time - c->last_updated) * (1.0 - c->speed);
}

void set_clock_at(TClock* c, double pts, int serial, double time) {
    c->pts = pts;
    c->last_updated = time;
    // Stores the distance to the system time, so that reading the clock needs no update from a
    // timer.
    c->pts_drift = pts - time;
    c->serial = serial;
}

void set_clock(TClock* c, double pts, int serial) {
    set_clock_at(c, pts, serial, Now());
}

void set_clock_speed(TClock* c, double speed) {
    // Sets the clock to its present value first. With the new speed applied to the time since the
    // old update, the clock would jump.
    set_clock(c, get_clock(c), c->serial);
    c->speed = speed;
}

// A clock begins without a time and with a serial no queue has. The external clock is given its
// own serial as the queue's, so the obsolete test does not fire for it.
void init_clock(TClock* c, std::atomic<int>* queue_serial) {
    c->speed = 1.0;
    c->paused = 0;
    c->queue_serial = queue_serial;
    c->check_serial = true;
    set_clock(c, NaN(), -1);
}

// Copies the other clock when this one has no time yet or is off by more than AV_NOSYNC_THRESHOLD.
// Smaller differences stay, so the external clock does not jitter with each picture or block of
// sound.
void sync_clock_to_slave(TClock* c, TClock* slave) {
    double clock = get_clock(c);
    double slave_clock = get_clock(slave);
    if (!std::isnan(slave_clock) && (std::isnan(clock) || std::fabs(clock - slave_clock) > AV_NOSYNC_THRESHOLD))
        set_clock(c, slave_clock, slave->serial);
}

int get_master_sync_type(TVideoState* is) {
    // The choice is cached because it is asked for with nearly each frame. Opening or closing a
    // stream and SetSyncType clear av_sync_type_ok, or a stream that is gone would stay master.
    if (is->av_sync_type_ok) return is->master_sync_type;
    int t;
    if (is->av_sync_type == AV_SYNC_VIDEO_MASTER)
        t = is->video_st ? AV_SYNC_VIDEO_MASTER : (is->audio_st ? AV_SYNC_AUDIO_MASTER : AV_SYNC_EXTERNAL_CLOCK);
    else if (is->av_sync_type == AV_SYNC_AUDIO_MASTER)
        t = is->audio_st ? AV_SYNC_AUDIO_MASTER : (is->video_st ? AV_SYNC_VIDEO_MASTER : AV_SYNC_EXTERNAL_CLOCK);
    else
        t = AV_SYNC_EXTERNAL_CLOCK;
    // The type is stored before the flag, so that another thread which sees the flag finds the
    // type in place.
    is->master_sync_type = t;
    is->av_sync_type_ok = 1;
    return t;
}

double get_master_clock(TVideoState* is) {
    // A master whose stream has just been flushed gives NaN here; the callers then do without a
    // correction.
    switch (get_master_sync_type(is)) {
    case AV_SYNC_VIDEO_MASTER:
        return get_clock(&is->vidclk);
    case AV_SYNC_AUDIO_MASTER:
        return get_clock(&is->audclk);
    default:
        return get_clock(&is->extclk);
    }
}

// Lets the external clock follow the fill of the queues: a nearly empty queue slows it by one
// step, well filled ones speed it up, and in between it returns towards 1.0. The result stays
// between the two speed limits in the first and last case.
void check_external_clock_speed(TVideoState* is) {
    double speed = is->extclk.speed;
    if ((is->video_stream >= 0 && is->videoq.nb_packets <= EXTERNAL_CLOCK_MIN_FRAMES) ||
        (is->audio_stream >= 0 && is->audioq.nb_packets <= EXTERNAL_CLOCK_MIN_FRAMES)) {
        set_clock_speed(&is->extclk, std::max(EXTERNAL_CLOCK_SPEED_MIN, speed - EXTERNAL_CLOCK_SPEED_STEP));
    } else if ((is->video_stream >= 0 && is->videoq.nb_packets <= EXTERNAL_CLOCK_MAX_FRAMES) ||
               (is->audio_stream >= 0 && is->audioq.nb_packets <= EXTERNAL_CLOCK_MAX_FRAMES)) {
        // (1 - speed) / |1 - speed| is +1 below normal speed and -1 above it, so the step points
        // towards 1.0. The test keeps 0 / 0 out.
        if (speed != 1.0)
            set_clock_speed(&is->extclk, speed + EXTERNAL_CLOCK_SPEED_STEP * (1.0 - speed) / std::fabs(1.0 - speed));
    } else {
        set_clock_speed(&is->extclk, std::min(EXTERNAL_CLOCK_SPEED_MAX, speed + EXTERNAL_CLOCK_SPEED_STEP));
    }
}

// Returns how long the shown picture stays, given its nominal delay. A late picture (negative
// difference) shortens the time, down to 0; an early one lengthens it. With video as master
// nothing is corrected.
double compute_target_delay(double delay, TVideoState* is) {
    if (get_master_sync_type(is) == AV_SYNC_VIDEO_MASTER) return delay;
    double diff = get_clock(&is->vidclk) - get_master_clock(is);
    // The threshold follows the picture's own delay within two limits, so short frames are
    // corrected sooner. For delay 0.04, a threshold of 0.04 and a difference of -0.03 nothing
    // changes; at -0.06 the delay becomes 0.
    double sync_threshold = std::max(AV_SYNC_THRESHOLD_MIN, std::min(AV_SYNC_THRESHOLD_MAX, delay));
    // An unknown difference, or one as large as a jump in the timestamps, is not a matter of
    // waiting a little longer.
    if (std::isnan(diff) || std::fabs(diff) >= is->max_frame_duration) return delay;
    if (diff <= -sync_threshold)
        delay = std::max(0.0, delay + diff);
    else if (diff >= sync_threshold && delay > AV_SYNC_FRAMEDUP_THRESHOLD)
        delay = delay + diff;
    else if (diff >= sync_threshold) {
        // With a changed speed the external clock runs faster or slower than the pictures'
        // timestamps, so the delay is scaled: 0.04 at speed 2 becomes 0.02. At normal speed the
        // picture is shown for twice its time.
        if (get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && is->extclk.speed != 1.0)
            delay = delay / is->extclk.speed;
        else
            delay = 2 * delay;
    }
    ff::av_log(nullptr, AV_LOG_TRACE, "video: delay=%0.3f A-V=%f\n", delay, -diff);
    return delay;
}

double vp_duration(TVideoState* is, TFFFrame* vp, TFFFrame* nextvp) {
    // Across a seek the two timestamps have nothing to do with each other, and 0 lets the new
    // picture come at once.
    if (vp->serial != nextvp->serial) return 0.0;
    double duration = nextvp->pts - vp->pts;
    // A step that is unknown, not positive or longer than max_frame_duration is replaced by the
    // duration the decoder side stored with the frame.
    if (std::isnan(duration) || duration <= 0 || duration > is->max_frame_duration) return vp->duration;
    return duration;
}

void update_video_pts(TVideoState* is, double pts, int serial) {
    set_clock(&is->vidclk, pts, serial);
    // Pulls the external clock along with the picture, so that it has a time to go on from when
    // the master changes.
    sync_clock_to_slave(&is->extclk, &is->vidclk);
}

// Fits the picture into the area with its shape kept and centres it. 1920 x 1080 with square
// pixels in 900 x 417: the width is 417 * 16 / 9 = 741, made even 740, and the offsets are x = 80,
// y = 0.
void calculate_display_rect(int& x, int& y, int& w, int& h, int scr_xleft, int scr_ytop, double aspect_ratio,
                            AVRational pic_sar, int pic_width, int pic_height, int scr_width, int scr_height) {
    AVRational aspect;
    if (aspect_ratio > 0)
        aspect = ff::av_d2q(aspect_ratio, 4096);
    else {
        AVRational sar = pic_sar;
        // A ratio of zero or below means that the shape of the pixels is unknown; square pixels
        // are assumed.
        if (av_cmp_q(sar, av_make_q(0, 1)) <= 0) sar = av_make_q(1, 1);
        aspect = ff::av_mul_q(sar, av_make_q(pic_width, pic_height));
    }
    int64_t height = scr_height;
    int64_t width = ff::av_rescale(height, aspect.num, aspect.den) & ~1;
    // Filling the height made the picture too wide, so the width is taken in full and the height
    // follows from it.
    if (width > scr_width) {
        width = scr_width;
        height = ff::av_rescale(width, aspect.den, aspect.num) & ~1;
    }
    int64_t xo = (scr_width - width) / 2;
    int64_t yo = (scr_height - height) / 2;
    x = scr_xleft + int(xo);
    y = scr_ytop + int(yo);
    // An extremely flat or narrow shape could round to 0; a size of at least one pixel is kept for
    // the caller.
    w = std::max(int(width), 1);
    h = std::max(int(height), 1);
}

} // namespace ffplay

// ============================================================================
// Event ring
// ============================================================================

TEventQueue::TEventQueue() : FList(new SDL_Event[kSize]()) {}

TEventQueue::~TEventQueue() {
    Reset();
}

// Keeps the newest events: when the ring is full the oldest one is given up. One slot stays empty
// to tell full from empty, so kSize - 1 events fit.
void TEventQueue::Push(const SDL_Event& AItem) {
    std::lock_guard<std::mutex> g(FLock);
    int slot = FTailer;
    FTailer = NextIndex(FTailer);
    // The tail has caught up with the header. Moving the header drops the oldest event; without it
    // the ring would look empty.
    if (FTailer == FHeader) FHeader = NextIndex(FHeader);
    FList[slot] = AItem;
}

bool TEventQueue::Popup(SDL_Event& AItem) {
    std::lock_guard<std::mutex> g(FLock);
    if (FHeader == FTailer) return false;
    AItem = FList[FHeader];
    // The used slot is cleared, so no event data of a closed file stays behind in the ring.
    std::memset(&FList[FHeader], 0, sizeof(SDL_Event));
    FHeader = NextIndex(FHeader);
    return true;
}

// Takes the oldest event of one type out of the middle of the ring and leaves the others in their
// order. False when there is none.
bool TEventQueue::Get(SDL_Event& AItem, uint32_t AType) {
    std::lock_guard<std::mutex> g(FLock);
    for (int i = FHeader; i != FTailer; i = NextIndex(i)) {
        if (FList[i].type == AType) {
            AItem = FList[i];
            Delete(i);
            return true;
        }
    }
    return false;
}

// The caller holds FLock. The first and the last event just move an index; for one in between the
// later ones shift down by a slot.
void TEventQueue::Delete(int i) {
    std::memset(&FList[i], 0, sizeof(SDL_Event));
    if (i == FHeader) {
        FHeader = NextIndex(i);
    } else if (NextIndex(i) == FTailer) {
        FTailer = i;
    } else {
        int oldTail = FTailer;
        // With header 0, tail 4 and i = 1, slot 2 goes to 1 and slot 3 to 2; the loop stops at the
        // last event, and the tail becomes 3.
        for (int j = i; NextIndex(j) != oldTail; j = NextIndex(j))
            FList[j] = FList[NextIndex(j)];
        FTailer = (FTailer + kSize - 1) % kSize;
        std::memset(&FList[FTailer], 0, sizeof(SDL_Event));
    }
}

void TEventQueue::Reset() {
    std::lock_guard<std::mutex> g(FLock);
    FHeader = FTailer = 0;
    std::memset(FList.get(), 0, sizeof(SDL_Event) * kSize);
}

int TEventQueue::Count() const {
    std::lock_guard<std::mutex> g(FLock);
    // Adding kSize before the modulo keeps the difference positive when the tail has wrapped round
    // below the header.
    return (FTailer - FHeader + kSize) % kSize;
}

// ============================================================================
// Player list and the process-wide SDL event thread
// ============================================================================

namespace {

// Function statics are built at their first use, so the lock and the list exist for a player made
// during the program's static initialisation too.
std::mutex& PlayerListLock() {
    static std::mutex m;
    return m;
}
std::vector<TFFBasePlayer*>& PlayerList() {
    static std::vector<TFFBasePlayer*> l;
    return l;
}

void AddPlayer(TFFBasePlayer* p) {
    std::lock_guard<std::mutex> g(PlayerListLock());
    PlayerList().push_back(p);
}

void RemovePlayer(TFFBasePlayer* p) {
    // DispatchSDLEvent holds this lock for its whole pass. Once the removal has returned, no SDL
    // event reaches the player any more, and its destructor can go on.
    std::lock_guard<std::mutex> g(PlayerListLock());
    auto& l = PlayerList();
    l.erase(std::remove(l.begin(), l.end(), p), l.end());
}

// One pump for the whole process: it empties SDL's queue and hands window and quit events to the
// players, since SDL has a single queue for them.
class TSDLEventThread final : public plat::TThread {
public:
    ~TSDLEventThread() override {
        // The thread runs Execute of this class and sets Ended at its end, so it must be joined
        // here, before that member is gone.
        Terminate();
        WaitFor();
    }
    std::atomic<bool> Ended{false};

protected:
    void Execute() override {
        while (!AppTerminating && !Terminated()) {
            // A fresh event for each pass; SDL fills it when one is waiting.
            SDL_Event event;
            ff::SDL_PumpEvents();
            int n = ff::SDL_PeepEvents(&event, 1, SDL_GETEVENT, 0, 0xFFFF);
            // An end asked for while the queue was read drops the event just taken; its receivers
            // may be closing.
            if (AppTerminating || Terminated()) break;
            // With the queue broken, no close event could arrive any more. A quit event made up
            // here closes the players' files instead.
            if (n < 0) {
                std::memset(&event, 0, sizeof(event));
                event.type = SDL_QUIT;
                DispatchSDLEvent(event);
                FFLogWorker.Log(nullptr, TLogLevel::llInfo, plat::FormatC("SDL_PeepEvents(): %s", ff::SDL_GetError()));
                break;
            }
            if (n == 0) {
                // SDL is polled, so a short sleep keeps the empty loop from using a whole
                // processor core.
                plat::Sleep(1);
                continue;
            }
            if (event.type == SDL_QUIT) {
                DispatchSDLEvent(event);
                break;
            }
            if (event.type == SDL_WINDOWEVENT &&
                (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_RESIZED ||
                 event.window.event == SDL_WINDOWEVENT_CLOSE))
                DispatchSDLEvent(event);
        }
        SDLThreadCleanup();
        // Tells StartSDLEventThread that this pump has ended by itself, after a quit event or an
        // error, and has to be replaced.
        Ended = true;
    }
};

std::mutex& SDLEventThreadLock() {
    static std::mutex m;
    return m;
}
std::unique_ptr<TSDLEventThread>& SDLEventThread() {
    static std::unique_ptr<TSDLEventThread> t;
    return t;
}

// Called with each start of playback; a pump that still runs is shared. Holding the lock over the
// replacement keeps two players from starting two pumps.
void StartSDLEventThread() {
    std::lock_guard<std::mutex> g(SDLEventThreadLock());
    auto& t = SDLEventThread();
    if (t && !t->Ended) return;
    t.reset(); // an ended pump is joined before a new one starts
    t.reset(new TSDLEventThread());
    t->Start();
}

void StopSDLEventThread() {
    std::unique_ptr<TSDLEventThread> t;
    {
        std::lock_guard<std::mutex> g(SDLEventThreadLock());
        // Moved out under the lock and joined after it is released, so that a question whether the
        // pump runs does not wait for the join.
        t = std::move(SDLEventThread());
    }
    t.reset(); // terminates and joins
}

} // namespace

bool TFFBasePlayer::SDLEventThreadRunning() {
    std::lock_guard<std::mutex> g(SDLEventThreadLock());
    auto& t = SDLEventThread();
    return t && !t->Ended;
}

void DispatchSDLEvent(const SDL_Event& event) {
    // The list stays locked while the events are pushed, so a player named in it cannot be
    // destroyed in the middle of this loop.
    std::lock_guard<std::mutex> g(PlayerListLock());
    for (TFFBasePlayer* p : PlayerList()) {
        if (event.type == SDL_WINDOWEVENT) {
            const uint32_t id = p->FWindowID;
            // An id of 0 means that the player has no window of its own here; otherwise the event
            // goes just to the player whose window it names.
            if (!id || event.window.windowID != id) continue;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_RESIZED)
                p->FEventQueue->Push(event);
            else if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                p->PostQuitEvent(p->FVideoState.load()); // the player's own window was closed
        } else if (event.type == SDL_QUIT) {
            // A quit event concerns the whole process and is turned into a close request for each
            // player in the list.
            p->PostQuitEvent(p->FVideoState.load());
        }
    }
}

void PlayerUnitShutdown() {
    StopSDLEventThread();
}

int SoundTouchVersionId() {
    // The function pointer is null while the library is not loaded, and 0 then fails each version
    // test in soundtouch_usable.
    return ff::soundtouch_getVersionId ? int(ff::soundtouch_getVersionId()) : 0;
}

// ============================================================================
// Construction and reporting
// ============================================================================

TFFBasePlayer::TFFBasePlayer(TObject* AOwner)
    : TFFBaseComponent(AOwner), FOptions(new TDefaultOptions{}), FEventQueue(new TEventQueue()),
      FDecoder(new TDIZuzoziv(nullptr)) {
    FFrameTgtFmts[0] = 0; // YUV 4:2:0 planar
    // -1 ends the list of target formats, which configure_video_filters counts up to that mark.
    // After the constructor the list holds one format.
    for (int i = 1; i < 20; ++i)
        FFrameTgtFmts[i] = -1;
    InitOptionTable();
    InitDefaultOptions(FOptions.get());
    FMsgHWND = CreateMessageWindow([this](plat::TMessage& m) { MsgWndProc(m); });
    static std::once_flag hookOnce;
    // The pump uses SDL, so it must be joined before SDL shuts down. The hook is process-wide and
    // is set with the first player.
    std::call_once(hookOnce, [] { SDLLoader().SetBeforeQuitHook([] { StopSDLEventThread(); }); });
    ResetState();
    // Entered at the end, when the event ring that DispatchSDLEvent pushes into has been set up.
    AddPlayer(this);
}

TFFBasePlayer::~TFFBasePlayer() {
    // Goes first, so that no further SDL event is pushed into a player that is being taken apart.
    RemovePlayer(this);
    // The display class has stopped the file already; a base that is torn
    // down with a file still open closes it here, without the display.
    Stop(true);
    JoinFileThreads();
    ResetPlayEvents();
    // After the joins above no event thread is left that could send a message to this window.
    if (FMsgHWND) plat::DeallocateMessageWindow(FMsgHWND);
    UninitOptions(FOptions.get());
    ResetOpenOptions(); // frees the texts the last option string set
    // The player stops being a client of the shared SDL last, after its file and devices have been
    // closed.
    SDLLoader().Quit(this);
}

void TFFBasePlayer::SetLastErrMsg(const std::string& s) {
    FLastErrMsg.Set(s);
}

std::string TFFBasePlayer::LastErrMsg() const {
    return FLastErrMsg.Get();
}

// Logs the text as an error; with ASetLastError off the last error message stays as it was, for
// trouble that does not make the caller's request fail.
void TFFBasePlayer::ReportError(const std::string& AText, bool ASetLastError) {
    FFLogWorker.Log(this, TLogLevel::llError, AText);
    if (ASetLastError) SetLastErrMsg(AText);
}

void TFFBasePlayer::show_usage() {
    FFLogWorker.Log(this, TLogLevel::llInfo, "Movanta media components: player");
}

bool TFFBasePlayer::InitSDL() {
    // A player that is a client already does not initialise again, so a change of the driver names
    // has no effect while it stays one.
    if (SDLLoader().IsClient(this)) return true;
    if (!SDLLoader().Init(this, FAudioDriver.Get(), FVideoDriver.Get(), true)) {
        std::string e = SDLLoader().LastErrMsg();
        FFLogWorker.Log(this, TLogLevel::llError, e);
        SetLastErrMsg(e);
        return false;
    }
    FFLogWorker.Log(this, TLogLevel::llInfo, "Current video driver: " + SDLLoader().CurrentVideoDriver());
    FFLogWorker.Log(this, TLogLevel::llInfo, "Current audio driver: " + SDLLoader().CurrentAudioDriver());
    auto devs = SDLLoader().AudioDevices();
    for (size_t i = 0; i < devs.size(); ++i)
        FFLogWorker.Log(this, TLogLevel::llInfo,
                        plat::FormatC("Available audio device [index %d]: %s", int(i), devs[i].c_str()));
    return true;
}

bool TFFBasePlayer::SDLWasInit() {
    // A null function pointer is the sign that the library has not been loaded; calling into SDL
    // would crash then.
    if (!ff::SDL_Init) {
        ReportError("SDL2 not loaded.", true);
        return false;
    }
    return SDLLoader().WasInit(this);
}

// --- Play state and notices -------------------------------------------------

void TFFBasePlayer::PushPlayEvent(const TPlayEventItem& AItem) {
    {
        std::lock_guard<std::mutex> g(FPlayEvent.Lock);
        TPlayEvent& r = FPlayEvent;
        int newest = (r.Tailer + TPlayEvent::kSize - 1) % TPlayEvent::kSize;
        // An event of the same kind as the newest replaces it. A slow handler thus gets the latest
        // position instead of a growing backlog; a state between two positions keeps all three
        // apart.
        if (r.Header == r.Tailer || r.Events[newest].Kind != AItem.Kind) {
            r.Tailer = (r.Tailer + 1) % TPlayEvent::kSize;
            // A full ring gives up its oldest event. As with the SDL events, one slot stays empty
            // to tell full from empty.
            if (r.Tailer == r.Header) r.Header = (r.Header + 1) % TPlayEvent::kSize;
            newest = (r.Tailer + TPlayEvent::kSize - 1) % TPlayEvent::kSize;
        }
        r.Events[newest] = AItem;
    }
    // Set after the item is in the ring, so the event thread that wakes up finds it there.
    FPlayEvent.Event.SetEvent();
}

TPlayEventItem TFFBasePlayer::PopPlayEvent() {
    std::lock_guard<std::mutex> g(FPlayEvent.Lock);
    TPlayEvent& r = FPlayEvent;
    // An empty ring gives an item of kind 0, on which the event thread goes to sleep.
    if (r.Header == r.Tailer) return {};
    TPlayEventItem item = r.Events[r.Header];
    r.Events[r.Header] = {};
    r.Header = (r.Header + 1) % TPlayEvent::kSize;
    // Reset under the lock when the ring runs empty. A push that comes next sets the event again
    // after its own turn with the lock, so no wake-up is lost.
    if (r.Header == r.Tailer) r.Event.ResetEvent();
    return item;
}

void TFFBasePlayer::ResetPlayEvents() {
    std::lock_guard<std::mutex> g(FPlayEvent.Lock);
    FPlayEvent.Header = FPlayEvent.Tailer = 0;
    for (auto& e : FPlayEvent.Events)
        e = {};
    // Signalled although the ring is empty: a thread asleep in it should wake and look at its end
    // conditions.
    FPlayEvent.Event.SetEvent();
}

// Kind 2 carries a state to the handler. Without a handler the state changes are not sent, but a
// stop still goes out as kind 3, because the event thread ends on it.
void TFFBasePlayer::SetPlayState(TPlayState AState) {
    FState = AState;
    if (OnState)
        PushPlayEvent({2, int64_t(AState), 0});
    else if (AState == TPlayState::psStop)
        PushPlayEvent({3, 0, 0});
}

void TFFBasePlayer::DoPosition() {
    // Read before the position (stored after it): a position read before
    // the newest seek tells the place the seek left.
    if (FEventSeeks.load() != FSeekCount.load()) return;
    int64_t pts = FEventPTS, bytes = FEventBytes;
    if (OnPosition) OnPosition(this, pts);
    if (OnPosition2) OnPosition2(this, pts, bytes);
}

void TFFBasePlayer::DoPlayState() {
    if (OnState) OnState(this, FEventState.load());
}

void TFFBasePlayer::DoError(TErrorType AError, const std::string& AMessage) {
    if (OnError) OnError(this, AError, AMessage);
}

void TFFBasePlayer::DoOpenFailed() {
    if (OnOpenFailed) OnOpenFailed(this);
    // Cleared after the handler has run: DoOpen and a waiting Stop treat the open as going on
    // until then.
    FTryOpen = false;
}

// Carries out the repeat mode at the end of the file or of the play range. Called from the read
// thread and from UpdatePosition, so the stop does not wait: these threads could be waiting for
// themselves.
void TFFBasePlayer::DoPlayEnd() {
    switch (FRepeatType.load()) {
    case TRepeatType::rtStop:
        Stop(false);
        break;
    case TRepeatType::rtLoop:
        SeekToRangeStart();
        break;
    case TRepeatType::rtPause:
        Pause();
        break;
    case TRepeatType::rtRewind:
        // The pause comes before the seek, because stream_seek copies the pause flag into
        // seek_paused; that is what lets a paused player show the picture at the new place.
        Pause();
        SeekToRangeStart();
        break;
    case TRepeatType::rtEnd:
        SetPlayState(TPlayState::psEnd);
        break;
    case TRepeatType::rtNone:
        break;
    }
}

bool TFFBasePlayer::TryLockData(uint32_t ATimeoutMs) {
    // True gives the caller the data lock, to be returned with UnlockData; false means that the
    // time ran out. The lock protects the open file's state against being freed.
    return FDataLock.WaitFor(ATimeoutMs) == plat::TWaitResult::wrSignaled;
}

void TFFBasePlayer::UnlockData() {
    FDataLock.Release();
}

// Asks the event loop to close the file. The loop frees the state itself, so threads that must not
// free it can call this.
void TFFBasePlayer::PostQuitEvent(TVideoState* is) {
    SDL_Event event;
    std::memset(&event, 0, sizeof(event));
    event.type = FF_QUIT_EVENT;
    event.user.data1 = is;
    FEventQueue->Push(event);
}

// Puts the player back to having no file. It does not touch the file state itself, which has to be
// closed before.
void TFFBasePlayer::ResetState() {
    FState = TPlayState::psStop;
    // -1 leaves the choice between time and byte seeking to open_input, which decides it by the
    // format.
    Fseek_by_bytes = -1;
    FFrameWidth = 0;
    FFrameHeight = 0;
    Fis_custom_format = 0;
    Finput_filename.Set("");
    FLastPTS = AV_NOPTS_VALUE;
    FLastPos = -1;
    FCurrentPTS = -1;
    FCurrentPos = -1;
    FHookingAVFrame = nullptr;
    // DoOpen sets FLoading while it stops the previous file: range, repeat mode and flip given for
    // the coming file survive that stop.
    if (!FLoading) {
        FStartTime = AV_NOPTS_VALUE;
        FPlayTime = AV_NOPTS_VALUE;
        FRepeatType = TRepeatType::rtNone;
        FVerticalFlip = false;
    }
    // Releases a caller waiting for a seek of the file that has gone; the next seek resets the
    // event.
    FSeekEvent.SetEvent();
    FSeeking = false;
}

// --- Properties -------------------------------------------------------------

bool TFFBasePlayer::Paused() const {
    TVideoState* is = FVideoState;
    // Without an open file the player counts as paused.
    return !is || is->paused;
}

// Runs fn on the open file under the data lock and tells whether there was one. fn must be short,
// and must not wait for the play thread, which needs the same lock for each event and refresh.
bool TFFBasePlayer::WithOpenState(const std::function<void(TVideoState*)>& fn) {
    // The play thread frees the state under the data lock. While it holds
    // the lock it may wait for a decoding thread that waits for the main
    // thread (a hook's bitmap copy): the main thread keeps serving those.
    while (!TryLockData(10)) {
        if (!FVideoState.load() || AppTerminating) return false;
        if (plat::IsMainThread()) PumpMessages();
    }
    // Read again under the lock: the file may have closed while this thread was waiting for it.
    TVideoState* is = FVideoState;
    if (is) fn(is);
    UnlockData();
    return is != nullptr;
}

// The three setters that reach the open file's clocks and flags do so under
// the data lock: without it the state may be freed under them.
void TFFBasePlayer::SetSyncType(Tav_sync_type v) {
    // The player's field comes first and serves the next file; the open file, if there is one, is
    // changed after it. The setters that follow work the same way.
    Fav_sync_type = v;
    WithOpenState([v](TVideoState* is) {
        is->av_sync_type = int(v);
        // Drops the cached master, so that the next question chooses by the new type and by the
        // streams that are open.
        is->av_sync_type_ok = 0;
    });
}

void TFFBasePlayer::SetPlaybackSpeed(double v) {
    FPlaybackSpeed = v;
    WithOpenState([v](TVideoState* is) {
        // The three clocks change together; each is set to its present time first, so playback
        // goes on from the same place at the new speed.
        set_clock_speed(&is->extclk, v);
        set_clock_speed(&is->vidclk, v);
        set_clock_speed(&is->audclk, v);
    });
}

void TFFBasePlayer::SetAudioPitch(float v) {
    FAudioPitch = v;
    WithOpenState([v](TVideoState* is) { is->audio_pitch = v; });
}

void TFFBasePlayer::SetStepToKeyFrame(bool v) {
    FStepToKeyFrame = v;
    WithOpenState([v](TVideoState* is) { is->step_to_key_frame = v ? 1 : 0; });
}

void TFFBasePlayer::SetBackColor(uint32_t v) {
    // The low 24 bits hold the colour. A paused player does not redraw by itself, so the refresh
    // is asked for.
    FBackColor = v & 0xFFFFFF;
    WithOpenState([](TVideoState* is) { is->force_refresh = 1; });
}

void TFFBasePlayer::SetStartTime(int64_t v) {
    // exchange returns the old value: setting the same start twice does not seek twice. Clearing
    // the start changes nothing in the picture.
    if (FStartTime.exchange(v) == v) return;
    if (v != AV_NOPTS_VALUE) Seek(v, TSeekFlags{}, false);
}

void TFFBasePlayer::SetVerticalFlip(bool v) {
    // The filter graph belongs to the video thread; the mark makes it rebuild the graph with the
    // next decoded frame.
    if (FVerticalFlip.exchange(v) != v) FReconfigureVideoFilters = true;
}

void TFFBasePlayer::SetReadTimeout(int Value) {
    TFFBaseComponent::SetReadTimeout(Value);
}

// Null means that no decoder was named for this kind of stream, or that the letter is none of the
// three.
const char* TFFBasePlayer::ForcedCodecName(char mediaLetter) const {
    switch (mediaLetter) {
    case 'a':
        return Faudio_codec_name;
    case 'v':
        return Fvideo_codec_name;
    case 's':
        return Fsubtitle_codec_name;
    default:
        return nullptr;
    }
}

int TFFBasePlayer::VideoStreamIndex() const {
    // Copied once, so that the test and the use see the same pointer. -1 stands both for no file
    // and for no such stream.
    TVideoState* is = FVideoState;
    return is ? is->video_stream.load() : -1;
}
int TFFBasePlayer::AudioStreamIndex() const {
    TVideoState* is = FVideoState;
    return is ? is->audio_stream.load() : -1;
}
int TFFBasePlayer::SubtitleStreamIndex() const {
    TVideoState* is = FVideoState;
    return is ? is->subtitle_stream.load() : -1;
}

// ============================================================================
// Options
// ============================================================================

namespace {

// Gets from FFmpeg-style option callbacks back to the player. Null when there are no options or
// their owner is not a player, and the option functions test for that.
TFFBasePlayer* OwnerOf(void* optctx) {
    auto* o = static_cast<TDefaultOptions*>(optctx);
    return o ? dynamic_cast<TFFBasePlayer*>(o->Owner) : nullptr;
}

// Makes a row whose value is stored straight at dst. The type must match the variable there, since
// the parser writes through an untyped pointer.
TOptionDef Row(const char* name, TOptionType type, int flags, void* dst, const char* help, const char* argname) {
    TOptionDef r{};
    r.name = name;
    r.type_ = type;
    r.flags = flags;
    r.u.dst_ptr = dst;
    r.help = help;
    r.argname = argname;
    return r;
}

// Makes a row that calls a function instead of storing. The two kinds share a union, so a row has
// either an address or a function.
TOptionDef FuncRow(const char* name, int flags, TOptionFunc f, const char* help, const char* argname) {
    TOptionDef r{};
    r.name = name;
    r.type_ = OPT_TYPE_FUNC;
    r.flags = flags;
    r.u.func_arg = f;
    r.help = help;
    r.argname = argname;
    return r;
}

} // namespace

// Builds the table anew for each player, because its rows hold the addresses of this player's own
// fields.
void TFFBasePlayer::InitOptionTable() {
    // The 64 zeroed entries must hold the common options, the rows below and the empty row at the
    // end; adding rows uses up that room.
    _OptionDef.reset(new TOptionDef[64]());
    FOptionDef = _OptionDef.get();
    TOptionDef* po = InitCommonOptions(FOptionDef);
    const int E = OPT_EXPERT, F = OPT_FUNC_ARG;
    const TOptionDef rows[] = {
        FuncRow("x", F, &opt_width, "force displayed width", "width"),
        FuncRow("y", F, &opt_height, "force displayed height", "height"),
        Row("fs", OPT_TYPE_BOOL, 0, &Fis_full_screen, "force full screen", nullptr),
        Row("an", OPT_TYPE_BOOL, 0, &Faudio_disable, "disable audio", nullptr),
        Row("vn", OPT_TYPE_BOOL, 0, &Fvideo_disable, "disable video", nullptr),
        Row("sn", OPT_TYPE_BOOL, 0, &Fsubtitle_disable, "disable subtitling", nullptr),
        Row("ast", OPT_TYPE_STRING, E, &Fwanted_stream_spec[AVMEDIA_TYPE_AUDIO + 1], "select desired audio stream",
            "stream_specifier"),
        Row("vst", OPT_TYPE_STRING, E, &Fwanted_stream_spec[AVMEDIA_TYPE_VIDEO + 1], "select desired video stream",
            "stream_specifier"),
        Row("sst", OPT_TYPE_STRING, E, &Fwanted_stream_spec[AVMEDIA_TYPE_SUBTITLE + 1],
            "select desired subtitle stream", "stream_specifier"),
        Row("ss", OPT_TYPE_TIME, 0, &Fss_opt, "seek to a given position in seconds", "pos"),
        Row("t", OPT_TYPE_TIME, 0, &Ft_opt, "play  \"duration\" seconds of audio/video", "duration"),
        Row("bytes", OPT_TYPE_INT, 0, &Fseek_by_bytes, "seek by bytes 0=off 1=on -1=auto", "val"),
        Row("nodisp", OPT_TYPE_BOOL, 0, &Fdisplay_disable, "disable graphical display", nullptr),
        FuncRow("f", F, &opt_format, "force format", "fmt"),
        Row("fast", OPT_TYPE_BOOL, E, &Ffast, "non spec compliant optimizations", ""),
        Row("genpts", OPT_TYPE_BOOL, E, &Fgenpts, "generate pts", ""),
        Row("drp", OPT_TYPE_INT, E, &Fdecoder_reorder_pts, "let decoder reorder pts 0=off 1=on -1=auto", ""),
        Row("lowres", OPT_TYPE_INT, E, &Flowres, "", ""),
        Row("framedrop", OPT_TYPE_BOOL, E, &Fframedrop, "drop frames when cpu is too slow", ""),
        Row("infbuf", OPT_TYPE_BOOL, E, &Finfinite_buffer,
            "don't limit the input buffer size (useful with realtime streams)", ""),
        // Milliseconds into an integer; converted to the display's seconds after the parse.
        Row("rdftspeed", OPT_TYPE_INT, OPT_AUDIO | E, &Frdftspeed_ms, "rdft speed", "msecs"),
        FuncRow("codec", F, &opt_codec, "force decoder", "decoder_name"),
        FuncRow("c", F, &opt_codec, "force decoder", "decoder_name"),
        Row("acodec", OPT_TYPE_STRING, E, &Faudio_codec_name, "force audio decoder", "decoder_name"),
        Row("scodec", OPT_TYPE_STRING, E, &Fsubtitle_codec_name, "force subtitle decoder", "decoder_name"),
        Row("vcodec", OPT_TYPE_STRING, E, &Fvideo_codec_name, "force video decoder", "decoder_name"),
        Row("autorotate", OPT_TYPE_BOOL, 0, &Fautorotate, "automatically rotate video", ""),
        Row("find_stream_info", OPT_TYPE_BOOL, OPT_INPUT | E, &Ffind_stream_info,
            "read and decode the streams to fill missing information with heuristics", nullptr),
        Row("filter_threads", OPT_TYPE_INT, E, &Ffilter_nbthreads, "number of filter threads per graph", nullptr),
        Row("pause", OPT_TYPE_BOOL, 0, &FOpenPaused, "open paused", nullptr),
        Row("convert_colorspace", OPT_TYPE_BOOL, 0, &FConvertColorSpace, "convert colorspace", nullptr),
        Row("max_frame_duration", OPT_TYPE_DOUBLE, E, &Fmax_frame_duration,
            "maximum duration of a frame - above this, we consider the jump a timestamp discontinuity", nullptr),
    };
    // po stands behind the common options; the empty row written after the copy is where the
    // parser's search ends.
    for (const TOptionDef& r : rows)
        *po++ = r;
    *po = TOptionDef{};
}

void TFFBasePlayer::InitDefaultOptions(TDefaultOptions* AOptions) {
    *AOptions = TDefaultOptions{};
    AOptions->av_class = HostObjectClass();
    // The owner is what OwnerOf looks up when an option function is called with these options.
    AOptions->Owner = this;
    AOptions->show_help_default = &TFFBasePlayer::ShowHelp;
}

void TFFBasePlayer::UninitOptions(TDefaultOptions* AOptions) {
    // Without the FFmpeg library no dictionary can have been filled, and the function to free one
    // is missing.
    if (ff::av_dict_free) uninit_opts(AOptions);
}

// Gives each open the defaults again, so that an option of the previous file does not act on the
// next. The strings are owned by the player and freed here.
void TFFBasePlayer::ResetOpenOptions() {
    Faudio_disable = Fvideo_disable = Fsubtitle_disable = Fdisplay_disable = 0;
    for (char*& s : Fwanted_stream_spec)
        if (ff::av_freep) ff::av_freep(&s);
    Ffile_iformat = nullptr;
    Fis_custom_format = 0;
    Ffast = Fgenpts = 0;
    Fdecoder_reorder_pts = -1;
    Flowres = 0;
    Finfinite_buffer = -1;
    if (ff::av_freep) {
        ff::av_freep(&Faudio_codec_name);
        ff::av_freep(&Fvideo_codec_name);
        ff::av_freep(&Fsubtitle_codec_name);
    }
    Fautorotate = 1;
    Ffind_stream_info = 1;
    Ffilter_nbthreads = 0;
    FOpenPaused = 0;
    FConvertColorSpace = 0;
    Fmax_frame_duration = 0;
    // The current value goes in as milliseconds, 0.02 s as 20, so an option string without
    // rdftspeed leaves it unchanged after the conversion back.
    Frdftspeed_ms = int(std::lround(Frdftspeed * 1000));
    Fss_opt = Ft_opt = AV_NOPTS_VALUE;
}

void TFFBasePlayer::ShowHelp(TObject* owner, const char*, const char*) {
    auto* self = dynamic_cast<TFFBasePlayer*>(owner);
    // The owner may be another kind of component or null; then there is no table to describe.
    if (!self) return;
    self->show_usage();
    ShowReaderOptionsHelp(self->FOptionDef);
}

bool TFFBasePlayer::ParseOptions(const std::string& AOptions) {
    return ParseComponentOptions(AOptions, [this](int argc, char** argv) { return DoParseOptions(argc, argv); });
}

int TFFBasePlayer::DoParseOptions(int argc, char** argv) {
    SetLastErrMsg("");
    {
        // A first pass over a throw-away set of options takes out the log level, so that messages
        // of the real parse below follow it already.
        TDefaultOptions local;
        InitDefaultOptions(&local);
        parse_loglevel(&local, argc, argv, FOptionDef);
        UninitOptions(&local);
    }
    // FFmpeg's settings are copied back to the logger, which keeps its own flags and level.
    FFLogWorker.SetLogFlags(ff::av_log_get_flags());
    FFLogWorker.SetLogLevel(FFLevelToLogLevel(ff::av_log_get_level()));
    int ret;
    std::string text;
    try {
        UninitOptions(FOptions.get());
        // The scaler's default goes in before the parse, so that an option given by the user
        // replaces it.
        ff::av_dict_set(&FOptions->def_opts.sws_dict, "flags", "bicubic", 0);
        ret = parse_options(FOptions.get(), argc, argv, FOptionDef, nullptr);
        if (ret < 0) {
            text = ErrorCodeText(ret);
            FFLogWorker.Log(this, TLogLevel::llError, text);
        }
    } catch (const FFmpegException&) {
        // This exception brings no text to add here: whatever was reported before it was thrown
        // remains the last error.
        ret = -1;
    } catch (const std::exception& e) {
        ret = -1;
        text = e.what();
        FFLogWorker.Log(this, TLogLevel::llFatal, text);
    }
    // The spectrum refresh is kept in seconds.
    if (Frdftspeed_ms > 0) Frdftspeed = Frdftspeed_ms / 1000.0;
    if (!text.empty()) {
        std::string e = LastErrMsg();
        // An option function may have set a more exact message; the general one goes behind it on
        // a new line.
        if (!e.empty()) e += "\r\n";
        SetLastErrMsg(e + text);
    }
    return ret;
}

// The value is a double because the parser uses one number type throughout; the range 1 to INT_MAX
// makes the cast to int exact.
int TFFBasePlayer::opt_width(void* optctx, const char* opt, const char* arg) {
    TFFBasePlayer* p = OwnerOf(optctx);
    double num;
    int ret = parse_number(optctx, opt, arg, OPT_TYPE_INT64, 1, INT_MAX, &num);
    if (ret < 0) return ret;
    if (p) p->Fscreen_width = int(num);
    return 0;
}

int TFFBasePlayer::opt_height(void* optctx, const char* opt, const char* arg) {
    TFFBasePlayer* p = OwnerOf(optctx);
    double num;
    int ret = parse_number(optctx, opt, arg, OPT_TYPE_INT64, 1, INT_MAX, &num);
    if (ret < 0) return ret;
    if (p) p->Fscreen_height = int(num);
    return 0;
}

int TFFBasePlayer::opt_format(void* optctx, const char*, const char* arg) {
    TFFBasePlayer* p = OwnerOf(optctx);
    if (!p) return AVERROR(EINVAL);
    // The program's own formats are looked up before FFmpeg's. The extra mark makes open_input set
    // up the context with their class.
    if (const AVInputFormat* f = FindAddedInputFormat(arg)) {
        p->Ffile_iformat = f;
        p->Fis_custom_format = 1;
        return 0;
    }
    p->Ffile_iformat = ff::av_find_input_format(arg);
    if (!p->Ffile_iformat) {
        p->ReportError(plat::FormatC("Unknown input format: %s", arg), true);
        return AVERROR(EINVAL);
    }
    return 0;
}

// Handles "codec:a", "c:v" and the like: the text after the colon names the stream kind by its
// first letter. "c:v" with h264 stores the name for the video decoder.
int TFFBasePlayer::opt_codec(void* optctx, const char* opt, const char* arg) {
    TFFBasePlayer* p = OwnerOf(optctx);
    if (!p) return AVERROR(EINVAL);
    const char* spec = std::strchr(opt, ':');
    // Without a colon it is not known which decoder is meant, and the parse fails.
    if (!spec) {
        p->ReportError(plat::FormatC("No media specifier was specified in '%s' in option '%s'", arg, opt), true);
        return AVERROR(EINVAL);
    }
    spec++;
    char** dst;
    switch (spec[0]) {
    case 'a':
        dst = &p->Faudio_codec_name;
        break;
    case 's':
        dst = &p->Fsubtitle_codec_name;
        break;
    case 'v':
        dst = &p->Fvideo_codec_name;
        break;
    default:
        p->ReportError(plat::FormatC("Invalid media specifier '%s' in option '%s'", spec, opt), true);
        return AVERROR(EINVAL);
    }
    // A repeated option frees the earlier name, so the last one counts and nothing is leaked.
    ff::av_freep(dst);
    *dst = ff::av_strdup(arg);
    return *dst ? 0 : AVERROR(ENOMEM);
}

// ============================================================================
// Filter graphs
// ============================================================================

namespace {

// Connects source and sink through the text of a filter chain, or directly when there is none, and
// makes the graph ready for frames. The graph belongs to the caller, also after a failure.
int configure_filtergraph(AVFilterGraph* graph, const char* filtergraph, AVFilterContext* source_ctx,
                          AVFilterContext* sink_ctx) {
    int ret;
    // The number of filters there before the parse, needed below to find the ones it adds.
    unsigned nb_filters = graph->nb_filters;
    if (filtergraph) {
        ffh::FilterInOutPtr outputs(ff::avfilter_inout_alloc());
        ffh::FilterInOutPtr inputs(ff::avfilter_inout_alloc());
        if (!outputs || !inputs) return AVERROR(ENOMEM);
        // The names are seen from the text: its "in" is fed by the output of the source, and its
        // "out" leads into the sink, so the two lists look swapped.
        outputs->name = ff::av_strdup("in");
        outputs->filter_ctx = source_ctx;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = ff::av_strdup("out");
        inputs->filter_ctx = sink_ctx;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        // The parser takes over the lists and changes both pointers. The owners let go first, and
        // what is left of the lists is freed by hand after the call.
        AVFilterInOut* in = inputs.release();
        AVFilterInOut* out = outputs.release();
        ret = ff::avfilter_graph_parse_ptr(graph, filtergraph, &in, &out, nullptr);
        ff::avfilter_inout_free(&in);
        ff::avfilter_inout_free(&out);
        if (ret < 0) return ret;
    } else {
        if ((ret = ff::avfilter_link(source_ctx, 0, sink_ctx, 0)) < 0) return ret;
    }
    // The filters the parse added go to the front of the list, so that the
    // graph configures them first.
    for (unsigned i = 0; i < graph->nb_filters - nb_filters; i++)
        std::swap(graph->filters[i], graph->filters[i + nb_filters]);
    return ff::avfilter_graph_config(graph, nullptr);
}

// Builds the chain from its end: the new filter feeds last_filter and takes its place. A frame
// thus passes the inserted filters in the reverse order of the calls.
bool insert_filter(AVFilterGraph* graph, AVFilterContext*& last_filter, const char* name, const char* arg) {
    AVFilterContext* filt_ctx = nullptr;
    // The name within the graph, such as ffplay_vflip for the filter vflip.
    std::string inst = std::string("ffplay_") + name;
    int ret =
        ff::avfilter_graph_create_filter(&filt_ctx, ff::avfilter_get_by_name(name), inst.c_str(), arg, nullptr, graph);
    // False leaves the half-built graph to the caller, which gives up the whole configuration.
    if (ret < 0) return false;
    if (ff::avfilter_link(filt_ctx, 0, last_filter, 0) < 0) return false;
    last_filter = filt_ctx;
    return true;
}

// The display matrix of a frame, else of its stream (FFmpeg 5.1 keeps a
// container's rotation in the stream's side data only).
const int32_t* DisplayMatrixOf(const AVFrame* frame, const AVStream* st) {
    if (AVFrameSideData* sd = ff::av_frame_get_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX))
        if (sd->size >= 9 * sizeof(int32_t)) return reinterpret_cast<const int32_t*>(sd->data);
    // A matrix has nine 32-bit numbers; data shorter than that is taken as absent, for the entries
    // are read by index later.
    size_t size = 0;
    const uint8_t* d = ff::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (d && size >= 9 * sizeof(int32_t)) return reinterpret_cast<const int32_t*>(d);
    return nullptr;
}

} // namespace

int TFFBasePlayer::configure_video_filters(AVFilterGraph* graph, TVideoState* is, const char* vfilters,
                                           AVFrame* frame) {
    int ret;
    AVStream* st = is->video_st;
    AVCodecParameters* codecpar = st->codecpar;
    AVRational fr = ff::av_guess_frame_rate(is->ic, st, nullptr);

    std::string sws;
    const AVDictionaryEntry* e = nullptr;
    // An empty key with this flag matches each entry, and passing the last entry back gives the
    // one after it: the usual walk through a dictionary.
    while ((e = ff::av_dict_get(FOptions->def_opts.sws_dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
        // The option sws_flags is called flags by the scaler. The loop yields text such as
        // "flags=bicubic:", and the last colon is cut off after it.
        sws += std::strcmp(e->key, "sws_flags") == 0 ? std::string("flags") : std::string(e->key);
        sws += "=";
        sws += e->value;
        sws += ":";
    }
    if (!sws.empty()) sws.pop_back();
    // The graph frees this string itself, so it must come from FFmpeg's allocator, and an earlier
    // one goes first.
    ff::av_freep(&graph->scale_sws_opts);
    graph->scale_sws_opts = ff::av_strdup(sws.c_str());

    // FFmpeg 5.1's buffer source takes no colour-space options: frames carry
    // their own colour space and range.
    std::string buffersrc_args =
        plat::FormatC("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width, frame->height,
                      frame->format, st->time_base.num, st->time_base.den, codecpar->sample_aspect_ratio.num,
                      std::max(codecpar->sample_aspect_ratio.den, 1));
    // Left out when the rate is unknown, since 0 is no frame rate.
    if (fr.num && fr.den) buffersrc_args += plat::FormatC(":frame_rate=%d/%d", fr.num, fr.den);

    AVFilterContext *filt_src = nullptr, *filt_out = nullptr;
    if ((ret = ff::avfilter_graph_create_filter(&filt_src, ff::avfilter_get_by_name("buffer"), "ffplay_buffer",
                                                buffersrc_args.c_str(), nullptr, graph)) < 0)
        return ret;
    if ((ret = ff::avfilter_graph_create_filter(&filt_out, ff::avfilter_get_by_name("buffersink"), "ffplay_buffersink",
                                                nullptr, nullptr, graph)) < 0)
        return ret;
    int nfmts = 0;
    // Counts the formats up to the mark -1; the sink accepts just these, and the graph adds a
    // conversion when a frame has another one.
    while (nfmts < 20 && FFrameTgtFmts[nfmts] != -1)
        ++nfmts;
    if ((ret = ff::av_opt_set_bin(filt_out, "pix_fmts", reinterpret_cast<const uint8_t*>(FFrameTgtFmts),
                                  nfmts * int(sizeof(int)), AV_OPT_SEARCH_CHILDREN)) < 0)
        return ret;

    // The fixed filters are put in front of the sink one after another; ok stops the row at the
    // first that fails.
    AVFilterContext* last_filter = filt_out;
    bool ok = true;
    // FFmpeg 5.1's sink negotiates no YUV colour space: with the conversion
    // asked for, frames outside BT.709 / BT.470BG / SMPTE 170M are converted
    // to BT.709 by the scaler. An unspecified colour space is left alone (the
    // display takes it as BT.601 / BT.709 by size, as the sink would).
    if (FConvertColorSpace) {
        AVColorSpace cs = frame->colorspace;
        if (cs != AVCOL_SPC_BT709 && cs != AVCOL_SPC_BT470BG && cs != AVCOL_SPC_SMPTE170M &&
            cs != AVCOL_SPC_UNSPECIFIED)
            ok = insert_filter(graph, last_filter, "scale", "in_color_matrix=auto:out_color_matrix=bt709");
    }
    if (ok && Fautorotate) {
        const int32_t* displaymatrix = DisplayMatrixOf(frame, st);
        double theta = GetMatrixRotation(displaymatrix);
        // Angles come from a floating-point calculation, so one degree either way counts as a
        // quarter turn. Those turns move pixels without blending; the sign of a matrix entry tells
        // whether the picture is mirrored as well.
        if (std::fabs(theta - 90) < 1.0) {
            ok = insert_filter(graph, last_filter, "transpose", displaymatrix[3] > 0 ? "cclock_flip" : "clock");
        } else if (std::fabs(theta - 180) < 1.0) {
            // A half turn is a mirror in both directions; testing each sign alone also serves
            // matrices that mirror just one way.
            if (displaymatrix[0] < 0) ok = insert_filter(graph, last_filter, "hflip", nullptr);
            if (ok && displaymatrix[4] < 0) ok = insert_filter(graph, last_filter, "vflip", nullptr);
        } else if (std::fabs(theta - 270) < 1.0) {
            ok = insert_filter(graph, last_filter, "transpose", displaymatrix[3] < 0 ? "clock_flip" : "cclock");
        } else if (std::fabs(theta) > 1.0) {
            // The rotate filter expects radians: 45 degrees are passed as "45.000000*PI/180", and
            // the filter works it out.
            std::string rotate_buf = plat::FormatC("%f*PI/180", theta);
            ok = insert_filter(graph, last_filter, "rotate", rotate_buf.c_str());
        } else if (displaymatrix && displaymatrix[4] < 0) {
            ok = insert_filter(graph, last_filter, "vflip", nullptr);
        }
    }
    // With the software renderer a width divisible by 16 loses one column on each side: 1920
    // becomes 1918.
    if (ok && frame->width % 16 == 0) {
        const char* hint = ff::SDL_GetHint ? ff::SDL_GetHint("SDL_RENDER_DRIVER") : nullptr;
        if (hint && std::strcmp(hint, "software") == 0)
            ok = insert_filter(graph, last_filter, "crop", "w=in_w-2:h=in_h:x=1:y=0");
    }
    if (ok && FVerticalFlip) ok = insert_filter(graph, last_filter, "vflip", nullptr);
    if (!ok) return AVERROR(EINVAL);

    if (vfilters && *vfilters)
        FFLogWorker.Log(this, TLogLevel::llInfo, plat::FormatC("Parse video filters: %s", vfilters));
    // The user's chain sits between the source and the filters inserted above. It therefore works
    // on the picture as decoded, before it is turned or mirrored.
    if ((ret = configure_filtergraph(graph, vfilters && *vfilters ? vfilters : nullptr, filt_src, last_filter)) < 0)
        return ret;
    // Stored after success. Both belong to the graph, so they are valid just as long as it is, and
    // vgraph_lock guards their use.
    is->in_video_filter = filt_src;
    is->out_video_filter = filt_out;
    return 0;
}

int TFFBasePlayer::configure_audio_filters(TVideoState* is, const char* afilters, int force_output_format) {
    // 16-bit samples are the one format that the device, the mixing in the callback and the wave
    // display here work with.
    static const int sample_fmts[] = {AV_SAMPLE_FMT_S16};
    int ret;
    // Filter commands take the graph's lock: build under it.
    std::lock_guard<std::mutex> graphLock(is->agraph_lock);
    // The old graph is gone from here on, and with it the filters that the two stored pointers
    // named; they are set again at the end.
    is->agraph.reset(ff::avfilter_graph_alloc());
    if (!is->agraph) return AVERROR(ENOMEM);
    is->agraph->nb_threads = Ffilter_nbthreads;

    std::string swr;
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(FOptions->def_opts.swr_opts, "", e, AV_DICT_IGNORE_SUFFIX)))
        swr += plat::FormatC("%s=%s:", e->key, e->value);
    if (!swr.empty()) swr.pop_back();
    // Options for the resamplers that the graph may insert on its own to reach the sink's format.
    ff::av_opt_set(is->agraph.get(), "aresample_swr_opts", swr.c_str(), 0);

    char layout[256] = {};
    ff::av_channel_layout_describe(&is->audio_filter_src.ch_layout, layout, sizeof(layout));
    std::string asrc_args =
        plat::FormatC("sample_rate=%d:sample_fmt=%s:time_base=%d/%d:channel_layout=%s", is->audio_filter_src.freq,
                      ff::av_get_sample_fmt_name(is->audio_filter_src.fmt), 1, is->audio_filter_src.freq, layout);
    AVFilterContext *filt_asrc = nullptr, *filt_asink = nullptr;
    ret = ff::avfilter_graph_create_filter(&filt_asrc, ff::avfilter_get_by_name("abuffer"), "ffplay_abuffer",
                                           asrc_args.c_str(), nullptr, is->agraph.get());
    if (ret >= 0)
        ret = ff::avfilter_graph_create_filter(&filt_asink, ff::avfilter_get_by_name("abuffersink"),
                                               "ffplay_abuffersink", nullptr, nullptr, is->agraph.get());
    if (ret >= 0)
        ret = ff::av_opt_set_bin(filt_asink, "sample_fmts", reinterpret_cast<const uint8_t*>(sample_fmts),
                                 int(sizeof(sample_fmts)), AV_OPT_SEARCH_CHILDREN);
    // As long as no device is open the sink takes each channel count, and the result tells what
    // the filters produce.
    if (ret >= 0) ret = ff::av_opt_set_int(filt_asink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
    // Once the device is open its rate and layout are fixed, and the filters have to deliver
    // exactly these. stream_component_open passes 0 for the first build, the audio thread 1 for
    // rebuilds.
    if (ret >= 0 && force_output_format) {
        char tgt[256] = {};
        ff::av_channel_layout_describe(&is->audio_tgt.ch_layout, tgt, sizeof(tgt));
        int rates[] = {is->audio_tgt.freq};
        // The free choice has to be turned off first, or it would stand beside the list with the
        // one layout.
        ret = ff::av_opt_set_int(filt_asink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN);
        if (ret >= 0) ret = ff::av_opt_set(filt_asink, "ch_layouts", tgt, AV_OPT_SEARCH_CHILDREN);
        if (ret >= 0)
            ret = ff::av_opt_set_bin(filt_asink, "sample_rates", reinterpret_cast<const uint8_t*>(rates),
                                     int(sizeof(rates)), AV_OPT_SEARCH_CHILDREN);
    }
    if (ret >= 0) {
        if (afilters && *afilters)
            FFLogWorker.Log(this, TLogLevel::llInfo, plat::FormatC("Parse auidio filters: %s", afilters));
        ret =
            configure_filtergraph(is->agraph.get(), afilters && *afilters ? afilters : nullptr, filt_asrc, filt_asink);
    }
    if (ret >= 0) {
        is->in_audio_filter = filt_asrc;
        is->out_audio_filter = filt_asink;
    } else {
        // No half-built graph stays: SendFilterCommand takes a missing graph as having no filters.
        is->agraph.reset();
    }
    return ret;
}

// ============================================================================
// Decoders
// ============================================================================

namespace {

// The numbers are FFmpeg's own media types for video, audio and subtitles.
enum { kVideo = 0, kAudio = 1, kSubtitle = 3 };

TDecoder& DecoderOf(TVideoState* is, int kind) {
    return kind == kVideo ? is->viddec : (kind == kAudio ? is->auddec : is->subdec);
}

// Prepares a decoder on a queue. After success it owns the codec context, and the caller must let
// go of it; after a failure the context is still the caller's.
int decoder_init(TDecoder* d, AVCodecContext* avctx, TPacketQueue* queue, std::condition_variable* empty_queue_cond) {
    d->pkt = ff::av_packet_alloc();
    if (!d->pkt) return AVERROR(ENOMEM);
    d->avctx = avctx;
    d->queue = queue;
    // The read thread sleeps on this condition when the queues are full, and the decoder wakes it
    // when its queue has run empty.
    d->empty_queue_cond = empty_queue_cond;
    d->start_pts = AV_NOPTS_VALUE;
    d->start_pts_tb = av_make_q(0, 1);
    d->next_pts = AV_NOPTS_VALUE;
    d->next_pts_tb = av_make_q(0, 1);
    // No queue has the serial -1, so the first step of decoding is to fetch a packet instead of
    // asking the codec for a frame.
    d->pkt_serial = -1;
    d->finished = 0;
    d->packet_pending = 0;
    return 0;
}

void decoder_abort(TDecoder* d, TFrameQueue* fq) {
    // The order matters: the aborted queue ends a wait for packets, the signal ends a wait for a
    // free frame slot, and then the join can return. The flush comes last, when nobody takes
    // packets any more.
    packet_queue_abort(d->queue);
    frame_queue_signal(fq);
    if (d->decoder_tid.joinable()) d->decoder_tid.join();
    packet_queue_flush(d->queue);
}

void decoder_destroy(TDecoder* d) {
    ff::av_packet_free(&d->pkt);
    // The thread that used the context has been joined by decoder_abort before.
    ff::avcodec_free_context(&d->avctx);
}

} // namespace

int TFFBasePlayer::decoder_start(TVideoState* is, int kind) {
    TDecoder& d = DecoderOf(is, kind);
    // The queue must be open before the thread runs, or its first fetch would return -1 and end it
    // at once.
    packet_queue_start(d.queue);
    try {
        if (kind == kVideo)
            d.decoder_tid = std::thread([this, is] { video_thread(is); });
        else if (kind == kAudio)
            d.decoder_tid = std::thread([this, is] { audio_thread(is); });
        else
            d.decoder_tid = std::thread([this, is] { subtitle_thread(is); });
    } catch (const std::system_error& e) {
        FFLogWorker.Log(this, TLogLevel::llError, plat::FormatC("SDL_CreateThread(): %s", e.what()));
        return AVERROR(ENOMEM);
    }
    return 0;
}

// Returns 1 with a frame or subtitle, 0 when the stream has come to its end and -1 when the queue
// was aborted. It asks the codec for finished frames first and feeds it a packet when it has none.
int TFFBasePlayer::decoder_decode_frame(TVideoState* is, int kind, AVFrame* frame, AVSubtitle* sub) {
    TDecoder* d = &DecoderOf(is, kind);
    // Subtitles have no receive step: the loop below leaves this value alone and goes straight on
    // to the next packet.
    int ret = AVERROR(EAGAIN);
    for (;;) {
        // After a flush the codec still holds frames of the old place. They are not fetched, and
        // the new packet below flushes the codec.
        if (d->queue->serial == d->pkt_serial) {
            do {
                if (d->queue->abort_request) return -1;
                switch (d->avctx->codec_type) {
                case AVMEDIA_TYPE_VIDEO:
                    ret = ff::avcodec_receive_frame(d->avctx, frame);
                    if (ret >= 0) {
                        // -1 takes FFmpeg's best guess of the time, 0 the time from the packet
                        // order, and another value leaves the frame's own timestamp.
                        if (Fdecoder_reorder_pts == -1)
                            frame->pts = frame->best_effort_timestamp;
                        else if (!Fdecoder_reorder_pts)
                            frame->pts = frame->pkt_dts;
                    }
                    break;
                case AVMEDIA_TYPE_AUDIO:
                    ret = ff::avcodec_receive_frame(d->avctx, frame);
                    if (ret >= 0) {
                        // Audio times are counted in samples, 1 / sample rate, so that adding up
                        // frame lengths gives no rounding error.
                        AVRational tb = av_make_q(1, frame->sample_rate);
                        // A frame without a timestamp is placed right behind the one before it,
                        // using the time that was predicted there.
                        if (frame->pts != AV_NOPTS_VALUE)
                            frame->pts = ff::av_rescale_q(frame->pts, d->avctx->pkt_timebase, tb);
                        else if (d->next_pts != AV_NOPTS_VALUE)
                            frame->pts = ff::av_rescale_q(d->next_pts, d->next_pts_tb, tb);
                        if (frame->pts != AV_NOPTS_VALUE) {
                            // The prediction for the next frame: a frame at 48000 with 1024
                            // samples expects the next one at 49024.
                            d->next_pts = frame->pts + frame->nb_samples;
                            d->next_pts_tb = tb;
                        }
                    }
                    break;
                default:
                    break;
                }
                if (ret == AVERROR_EOF) {
                    // Records the serial whose data is used up. The read thread compares it with
                    // the queue's serial to find the end of playback, so a seek makes it invalid
                    // by itself.
                    d->finished = d->pkt_serial;
                    // After its end a codec refuses packets until it is flushed; playback may go
                    // on after a seek back.
                    ff::avcodec_flush_buffers(d->avctx);
                    return 0;
                }
                if (ret >= 0) return 1;
            } while (ret != AVERROR(EAGAIN));
        }

        do {
            // Wakes the read thread out of its short sleep, since this decoder is about to wait
            // for data.
            if (d->queue->nb_packets == 0) d->empty_queue_cond->notify_one();
            // The packet that the codec refused last time is still in d->pkt and is tried again
            // before a new one is fetched.
            if (d->packet_pending) {
                d->packet_pending = 0;
            } else {
                int old_serial = d->pkt_serial;
                if (packet_queue_get(d->queue, d->pkt, 1, &d->pkt_serial) < 0) return -1;
                // The first packet after a flush: the codec forgets its reference pictures, and
                // the predicted time starts again from the stream's start value.
                if (old_serial != d->pkt_serial) {
                    ff::avcodec_flush_buffers(d->avctx);
                    d->finished = 0;
                    d->next_pts = d->start_pts;
                    d->next_pts_tb = d->start_pts_tb;
                    // Only the video decoder's sight of the new serial completes
                    // a paused seek: the audio decoder may get there first.
                    if (kind == kVideo) is->seek_flushed = 1;
                }
            }
            // Packets from before a seek that were already on their way are thrown away here
            // without being decoded.
            if (d->queue->serial == d->pkt_serial) break;
            ff::av_packet_unref(d->pkt);
        } while (true);

        if (d->avctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            int got_frame = 0;
            ret = ff::avcodec_decode_subtitle2(d->avctx, sub, &got_frame, d->pkt);
            if (ret < 0) {
                ret = AVERROR(EAGAIN);
            } else {
                // An empty packet asks for what the codec still holds. As long as it yields
                // subtitles the packet stays pending, and the next call sends an empty one again.
                if (got_frame && !d->pkt->data) d->packet_pending = 1;
                // No subtitle from a packet with data means that more is needed; none from an
                // empty packet means the end.
                ret = got_frame ? 0 : (d->pkt->data ? AVERROR(EAGAIN) : AVERROR_EOF);
            }
            ff::av_packet_unref(d->pkt);
            if (ret >= 0) return 1;
            if (ret == AVERROR_EOF) {
                d->finished = d->pkt_serial;
                ff::avcodec_flush_buffers(d->avctx);
                return 0;
            }
        } else {
            // FFmpeg 5.1 has no opaque pass-through: the byte position travels
            // in the frame's own pkt_pos.
            if (ff::avcodec_send_packet(d->avctx, d->pkt) == AVERROR(EAGAIN)) {
                ff::av_log(d->avctx, AV_LOG_ERROR,
                           "Receive_frame and send_packet both returned EAGAIN, which is an API violation.\n");
                // The packet is kept and sent again after the codec's frames have been fetched, so
                // its data is not lost.
                d->packet_pending = 1;
            } else {
                ff::av_packet_unref(d->pkt);
            }
        }
    }
}

// Returns 1 with a picture, 0 when there is none to show (the end, or dropped as late) and -1 when
// the thread should end.
int TFFBasePlayer::get_video_frame(TVideoState* is, AVFrame* frame) {
    int got_picture = decoder_decode_frame(is, kVideo, frame, nullptr);
    if (got_picture < 0) return -1;
    if (got_picture) {
        AVStream* st = is->video_st;
        double dpts = NaN();
        if (frame->pts != AV_NOPTS_VALUE) dpts = av_q2d(st->time_base) * frame->pts;
        frame->sample_aspect_ratio = ff::av_guess_sample_aspect_ratio(is->ic, st, frame);
        is->viddec_width = frame->width;
        is->viddec_height = frame->height;
        // A positive setting drops late pictures in each case; a negative one does so just when
        // the pictures follow another clock and no single step is asked for, because the stepped
        // picture must appear.
        if (Fframedrop > 0 || (Fframedrop && get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER && !is->step)) {
            if (frame->pts != AV_NOPTS_VALUE) {
                double diff = dpts - get_master_clock(is);
                // Dropped before the costly filtering if it would be late even after the usual
                // filter time. The same serial makes the comparison meaningful, and waiting
                // packets make sure that another picture follows.
                if (!std::isnan(diff) && std::fabs(diff) < AV_NOSYNC_THRESHOLD &&
                    diff - is->frame_last_filter_delay < 0 && is->viddec.pkt_serial == is->vidclk.serial &&
                    is->videoq.nb_packets) {
                    is->frame_drops_early++;
                    ff::av_frame_unref(frame);
                    got_picture = 0;
                }
            }
        }
    }
    return got_picture;
}

// Decodes the video stream, sends the frames through the filter graph and queues the results as
// pictures. The graph is built with the first frame, when size and format are known for certain.
void TFFBasePlayer::video_thread(TVideoState* is) {
    ffh::FramePtr frame(ff::av_frame_alloc());
    if (!frame) {
        FFLogWorker.Log(this, TLogLevel::llError, FileErrorText("av_frame_alloc() failed", AVERROR(ENOMEM)));
        return;
    }
    AVStream* st = is->video_st;
    AVRational tb = st->time_base;
    AVRational frame_rate = ff::av_guess_frame_rate(is->ic, st, nullptr);
    ffh::FilterGraphPtr graph;
    int last_w = 0, last_h = 0, last_serial = -1, last_vfilter_tgt = -1;
    // A value that is no pixel format, so the first comparison finds a difference.
    AVPixelFormat last_format = AVPixelFormat(-2);
    std::string last_vfilters = VideoFilters();
    bool have_graph = false;

    while (!AppTerminating) {
        int ret = get_video_frame(is, frame.get());
        if (ret < 0) {
            // An aborted queue is the normal end of the stream (close, switch).
            if (!is->videoq.abort_request)
                FFLogWorker.Log(this, TLogLevel::llError, plat::FormatC("Error: get_video_frame() return %d", ret));
            break;
        }
        // Nothing to show this time: a dropped frame, or the end of the stream. At the end the
        // next call waits for packets, and a seek can bring them.
        if (!ret) continue;
        UpdateTargetFormats(is);
        std::string vfilters = VideoFilters();
        // The graph is tied to the size and format of its input and to the filter text, so a
        // change in one of these needs a new one. A seek rebuilds it just when asked for, to clear
        // filters that remember frames.
        if (!have_graph || last_w != frame->width || last_h != frame->height || last_format != frame->format ||
            FReconfigureVideoFilters || (FResetFilterAfterSeeking && last_serial != is->viddec.pkt_serial) ||
            vfilters != last_vfilters || last_vfilter_tgt != FFrameTgtFmt) {
            if (have_graph && (last_w != frame->width || last_h != frame->height || last_format != frame->format)) {
                const char* n1 = ff::av_get_pix_fmt_name(last_format);
                const char* n2 = ff::av_get_pix_fmt_name(AVPixelFormat(frame->format));
                FFLogWorker.Log(this, TLogLevel::llInfo,
                                plat::FormatC("Video frame changed from size:%dx%d format:%s serial:%d to "
                                              "size:%dx%d format:%s serial:%d",
                                              last_w, last_h, n1 ? n1 : "none", last_serial, frame->width,
                                              frame->height, n2 ? n2 : "none", is->viddec.pkt_serial));
            }
            // Filter commands take the graph's lock: rebuild under it.
            std::unique_lock<std::mutex> graphLock(is->vgraph_lock);
            // Cleared before the old graph is freed, so that a filter command does not get a
            // pointer to it if the rebuild fails.
            is->vgraph = nullptr;
            graph.reset(ff::avfilter_graph_alloc());
            if (!graph) {
                FFLogWorker.Log(this, TLogLevel::llError,
                                FileErrorText("avfilter_graph_alloc() failed", AVERROR(ENOMEM)));
                break;
            }
            graph->nb_threads = Ffilter_nbthreads;
            if ((ret = configure_video_filters(graph.get(), is, vfilters.c_str(), frame.get())) < 0) {
                // Without a graph no picture can be shown; the file is closed by the event loop,
                // not by this thread, which the closing has to join.
                PostQuitEvent(is);
                std::string text = FileErrorText("configure_video_filters() failed", ret);
                FFLogWorker.Log(this, TLogLevel::llError, text);
                DoError(TErrorType::errVideoFilters, text);
                break;
            }
            have_graph = true;
            // The values of the decoded frame are noted, not those after the filters, because the
            // next comparison is with a decoded frame.
            last_w = frame->width;
            last_h = frame->height;
            last_format = AVPixelFormat(frame->format);
            last_serial = is->viddec.pkt_serial;
            frame_rate = ff::av_buffersink_get_frame_rate(is->out_video_filter);
            last_vfilters = vfilters;
            last_vfilter_tgt = FFrameTgtFmt;
            // Published when complete; until here SendFilterCommand finds no graph and reports
            // that no filter is available.
            is->vgraph = graph.get();
            FReconfigureVideoFilters = false;
        }
        int added;
        {
            std::lock_guard<std::mutex> graphLock(is->vgraph_lock);
            added = ff::av_buffersrc_add_frame(is->in_video_filter, frame.get());
        }
        if (added < 0) break;
        bool stop = false;
        // One frame in may give none, one or several out, so the sink is emptied until it has no
        // more.
        while (ret >= 0) {
            is->frame_last_returned_time = Now();
            {
                std::lock_guard<std::mutex> graphLock(is->vgraph_lock);
                ret = ff::av_buffersink_get_frame_flags(is->out_video_filter, frame.get(), 0);
                if (ret >= 0) tb = ff::av_buffersink_get_time_base(is->out_video_filter);
            }
            if (ret < 0) {
                if (ret == AVERROR_EOF) is->viddec.finished = is->viddec.pkt_serial;
                // No more output is the normal end of this loop and not an error of the thread.
                ret = 0;
                break;
            }
            double delay = Now() - is->frame_last_returned_time;
            // The time the filters took, used by the early dropping. More than a second is taken
            // as an interruption and not as filter time.
            is->frame_last_filter_delay = std::fabs(delay) > 1.0 ? 0.0 : delay;
            double duration =
                (frame_rate.num && frame_rate.den) ? av_q2d(av_make_q(frame_rate.den, frame_rate.num)) : 0;
            double pts = frame->pts == AV_NOPTS_VALUE ? NaN() : frame->pts * av_q2d(tb);
            // The packet position and serial go along with the picture, for position reports and
            // for telling stale pictures after a seek. A negative result ends the thread.
            ret = queue_picture(is, frame.get(), pts, duration, frame->pkt_pos, is->viddec.pkt_serial);
            ff::av_frame_unref(frame.get());
            if (ret < 0) {
                stop = true;
                break;
            }
            // A seek came meanwhile: what the filters still hold belongs to the old place and is
            // not worth queueing.
            if (is->videoq.serial != is->viddec.pkt_serial) break;
        }
        if (stop) break;
        // Bookkeeping after each decoded frame.
        if (is->seek_done && is->seek_flushed) {
            is->seek_done = 0;
            is->seek_paused = 2;
        }
        // Seeking is cleared before the picture event releases a waiting seek.
        if (FSeeking && !is->seek_req) FSeeking = false;
        FPictEvent.SetEvent();
        // Opened paused: count the pictures. The display may clear the mark
        // at any moment, so the count never brings a cleared mark back.
        int opened = is->open_paused.load();
        while (opened != 0 && !is->open_paused.compare_exchange_weak(opened, opened + 1)) {
        }
        // opened holds the value before the increment, so 1 means the first picture of a file that
        // was opened paused.
        if (opened == 1) PassOpenPauseGate(kFirstPictureHeld);
    }
    {
        // The graph ends with this function; commands must not find its address afterwards.
        std::lock_guard<std::mutex> graphLock(is->vgraph_lock);
        is->vgraph = nullptr;
    }
    SDLThreadCleanup();
}

// Decodes the audio stream, filters it to the device's format and fills the sample queue for the
// SDL callback. The graph exists already, built by stream_component_open, and is rebuilt when the
// input or the filter text changes.
void TFFBasePlayer::audio_thread(TVideoState* is) {
    ffh::FramePtr frame(ff::av_frame_alloc());
    if (!frame) return;
    int last_serial = -1;
    std::string last_afilters = AudioFilters();
    int ret = 0;
    do {
        int got_frame = decoder_decode_frame(is, kAudio, frame.get(), nullptr);
        if (got_frame < 0) break;
        if (got_frame) {
            AVChannelLayout& src = is->audio_filter_src.ch_layout;
            bool fmt_differs;
            // For a single channel, planar and packed samples lie in memory in the same way, so a
            // change between the two is no reason for a new graph.
            if (src.nb_channels == 1 && frame->ch_layout.nb_channels == 1)
                fmt_differs = ff::av_get_packed_sample_fmt(is->audio_filter_src.fmt) !=
                              ff::av_get_packed_sample_fmt(AVSampleFormat(frame->format));
            else
                fmt_differs =
                    src.nb_channels != frame->ch_layout.nb_channels || is->audio_filter_src.fmt != frame->format;
            std::string afilters = AudioFilters();
            // last_serial starts at -1, so with FResetFilterAfterSeeking set the first frame
            // rebuilds the graph too.
            bool reconfigure = fmt_differs || ff::av_channel_layout_compare(&src, &frame->ch_layout) ||
                               is->audio_filter_src.freq != frame->sample_rate || afilters != last_afilters ||
                               (FResetFilterAfterSeeking && is->auddec.pkt_serial != last_serial);
            if (reconfigure) {
                if (fmt_differs) {
                    char buf1[256] = {}, buf2[256] = {};
                    ff::av_channel_layout_describe(&src, buf1, sizeof(buf1));
                    ff::av_channel_layout_describe(&frame->ch_layout, buf2, sizeof(buf2));
                    FFLogWorker.Log(this, TLogLevel::llInfo,
                                    plat::FormatC("Audio frame changed from rate:%d ch:%d fmt:%s layout:%s serial:%d "
                                                  "to rate:%d ch:%d fmt:%s layout:%s serial:%d",
                                                  is->audio_filter_src.freq, src.nb_channels,
                                                  ff::av_get_sample_fmt_name(is->audio_filter_src.fmt), buf1,
                                                  last_serial, frame->sample_rate, frame->ch_layout.nb_channels,
                                                  ff::av_get_sample_fmt_name(AVSampleFormat(frame->format)), buf2,
                                                  is->auddec.pkt_serial));
                }
                // The new input format is noted before the build, because configure_audio_filters
                // describes the graph's source from these fields.
                is->audio_filter_src.fmt = AVSampleFormat(frame->format);
                if (ff::av_channel_layout_copy(&is->audio_filter_src.ch_layout, &frame->ch_layout) < 0) break;
                is->audio_filter_src.freq = frame->sample_rate;
                last_serial = is->auddec.pkt_serial;
                // Remember the text the graph is built from, so that one change
                // of the filters rebuilds the graph once.
                last_afilters = afilters;
                // The device is open by now, so the output is forced to its rate and layout.
                if ((ret = configure_audio_filters(is, afilters.c_str(), 1)) < 0) break;
            }
            {
                std::lock_guard<std::mutex> graphLock(is->agraph_lock);
                ret = ff::av_buffersrc_add_frame(is->in_audio_filter, frame.get());
            }
            if (ret < 0) break;
            bool ended = false;
            while (!AppTerminating) {
                AVRational tb{1, 1};
                {
                    std::lock_guard<std::mutex> graphLock(is->agraph_lock);
                    ret = ff::av_buffersink_get_frame_flags(is->out_audio_filter, frame.get(), 0);
                    if (ret >= 0) tb = ff::av_buffersink_get_time_base(is->out_audio_filter);
                }
                if (ret < 0) break;
                TFFFrame* af = frame_queue_peek_writable(&is->sampq);
                // No slot means that the queue was aborted: the thread ends, and the frame in hand
                // is released by its owner.
                if (!af) {
                    ended = true;
                    break;
                }
                // NaN marks an unknown time; audio_decode_frame passes it on, and the audio clock
                // is then left as it was.
                af->pts = frame->pts == AV_NOPTS_VALUE ? NaN() : frame->pts * av_q2d(tb);
                af->pos = frame->pkt_pos;
                af->serial = is->auddec.pkt_serial;
                // 1024 samples at 48000 Hz last 0.0213 s.
                af->duration = av_q2d(av_make_q(frame->nb_samples, frame->sample_rate));
                ff::av_frame_move_ref(af->frame, frame.get());
                frame_queue_push(&is->sampq);
                // Samples from before a seek that are still in the filters are left there.
                if (is->audioq.serial != is->auddec.pkt_serial) break;
            }
            if (ended) break;
            // The graph has reached its end for this serial; the read thread uses the mark to find
            // out that playback is over.
            if (ret == AVERROR_EOF) is->auddec.finished = is->auddec.pkt_serial;
        }
    } while (ret >= 0 || ret == AVERROR(EAGAIN) || ret == AVERROR_EOF);
    std::lock_guard<std::mutex> graphLock(is->agraph_lock);
    is->agraph.reset();
}

// ============================================================================
// Audio output
// ============================================================================

int TFFBasePlayer::audio_open(TVideoState* is, const void* wanted_layout_ptr, int wanted_sample_rate) {
    // The next channel count to try when the device refuses one, indexed by that count: 6 leads to
    // 4, 4 to 2, 2 to 1 and 1 to 0, where 0 stands for the next sample rate.
    static const int next_nb_channels[] = {0, 0, 1, 6, 2, 6, 4, 6};
    static const int next_sample_rates[] = {0, 44100, 48000, 96000, 192000};
    int next_sample_rate_idx = int(FF_ARRAY_ELEMS(next_sample_rates)) - 1;
    AVChannelLayout wanted_channel_layout{};
    if (ff::av_channel_layout_copy(&wanted_channel_layout, static_cast<const AVChannelLayout*>(wanted_layout_ptr)) < 0)
        return -1;
    // Frees the layout on each of the many ways out of this function.
    struct LayoutGuard {
        AVChannelLayout* l;
        ~LayoutGuard() { ff::av_channel_layout_uninit(l); }
    } guard{&wanted_channel_layout};

    int wanted_nb_channels = wanted_channel_layout.nb_channels;
    // SDL's own environment variable overrides the channel count of the file.
    if (const char* env = ff::SDL_getenv("SDL_AUDIO_CHANNELS")) {
        wanted_nb_channels = std::atoi(env);
        ff::av_channel_layout_uninit(&wanted_channel_layout);
        ff::av_channel_layout_default(&wanted_channel_layout, wanted_nb_channels);
    }
    // A layout without a fixed speaker order is replaced by the default one for the same number of
    // channels, because the device knows just the count.
    if (wanted_channel_layout.order != AV_CHANNEL_ORDER_NATIVE) {
        ff::av_channel_layout_uninit(&wanted_channel_layout);
        ff::av_channel_layout_default(&wanted_channel_layout, wanted_nb_channels);
    }
    wanted_nb_channels = wanted_channel_layout.nb_channels;
    SDL_AudioSpec wanted_spec{}, spec{};
    wanted_spec.channels = uint8_t(wanted_nb_channels);
    wanted_spec.freq = wanted_sample_rate;
    if (wanted_spec.freq <= 0 || wanted_nb_channels <= 0) {
        ReportError("Invalid sample rate or channel count!", false);
        return -1;
    }
    // Finds the rate to fall back to first, the highest one in the table below the wanted: for
    // 48000 it stops at 44100.
    while (next_sample_rate_idx && next_sample_rates[next_sample_rate_idx] >= wanted_spec.freq)
        next_sample_rate_idx--;
    wanted_spec.format = AUDIO_S16SYS;
    wanted_spec.silence = 0;
    // The buffer is a power of two, large enough to keep the callbacks under the limit. For a
    // limit of 30 a second, 48000 / 30 = 1600 gives exponent 10, and 2 << 10 = 2048 samples.
    wanted_spec.samples = uint16_t(std::max(
        SDL_AUDIO_MIN_BUFFER_SIZE, 2 << int(std::log2(double(wanted_spec.freq) / SDL_AUDIO_MAX_CALLBACKS_PER_SEC))));
    wanted_spec.callback = &TFFBasePlayer::sdl_audio_callback;
    wanted_spec.userdata = is;
    std::string device;
    { device = FSetAudioDevice.Get(); }
    const int first_channels = wanted_spec.channels;
    SDL_AudioDeviceID id;
    // Tries the wanted format, then fewer channels at the same rate, then the next lower rate with
    // the first channel count again, until the device opens or the table ends.
    while (!(id = ff::SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 0, &wanted_spec, &spec,
                                          FSDLAllowedChangesFlag))) {
        FFLogWorker.Log(this, TLogLevel::llWarning,
                        plat::FormatC("SDL_OpenAudio (%d channels, %d Hz): %s", wanted_spec.channels, wanted_spec.freq,
                                      ff::SDL_GetError()));
        wanted_spec.channels = uint8_t(next_nb_channels[std::min(7, int(wanted_spec.channels))]);
        if (!wanted_spec.channels) {
            wanted_spec.freq = next_sample_rates[next_sample_rate_idx--];
            wanted_spec.channels = uint8_t(first_channels);
            // The rate 0 in the table is its end: nothing is left to try.
            if (!wanted_spec.freq) {
                ReportError("No more combinations to try, audio open failed", false);
                return -1;
            }
        }
        ff::av_channel_layout_uninit(&wanted_channel_layout);
        ff::av_channel_layout_default(&wanted_channel_layout, wanted_spec.channels);
    }
    // The code that mixes, measures and displays samples reckons with 16-bit samples, so a device
    // that insists on another format is closed again.
    if (spec.format != AUDIO_S16SYS) {
        ff::SDL_CloseAudioDevice(id);
        ReportError(plat::FormatC("SDL advised audio format %d is not supported!", spec.format), false);
        return -1;
    }
    // SDL may have changed the count when FSDLAllowedChangesFlag permits it; the layout has to
    // follow what the device really takes.
    if (spec.channels != wanted_spec.channels) {
        ff::av_channel_layout_uninit(&wanted_channel_layout);
        ff::av_channel_layout_default(&wanted_channel_layout, spec.channels);
        if (wanted_channel_layout.order != AV_CHANNEL_ORDER_NATIVE) {
            ff::SDL_CloseAudioDevice(id);
            ReportError(plat::FormatC("SDL advised channel count %d is not supported!", spec.channels), false);
            return -1;
        }
    }
    TAudioParams& tgt = is->audio_tgt;
    tgt.fmt = AV_SAMPLE_FMT_S16;
    tgt.freq = spec.freq;
    if (ff::av_channel_layout_copy(&tgt.ch_layout, &wanted_channel_layout) < 0) {
        ff::SDL_CloseAudioDevice(id);
        return -1;
    }
    // Bytes of one sample over the channels, and bytes of one second: stereo with 16 bits gives 4,
    // and 192000 at 48000 Hz. Both serve as divisors later, hence the test for zero.
    tgt.frame_size = ff::av_samples_get_buffer_size(nullptr, tgt.ch_layout.nb_channels, 1, tgt.fmt, 1);
    tgt.bytes_per_sec = ff::av_samples_get_buffer_size(nullptr, tgt.ch_layout.nb_channels, tgt.freq, tgt.fmt, 1);
    if (tgt.bytes_per_sec <= 0 || tgt.frame_size <= 0) {
        ff::SDL_CloseAudioDevice(id);
        ReportError("av_samples_get_buffer_size failed", false);
        return -1;
    }
    if (spec.channels != first_channels)
        FFLogWorker.Log(
            this, TLogLevel::llInfo,
            plat::FormatC("Audio channels changed from %d to %d (SDL advised)", first_channels, spec.channels));
    if (spec.freq != wanted_sample_rate)
        FFLogWorker.Log(
            this, TLogLevel::llInfo,
            plat::FormatC("Audio sample rate changed from %d to %d (SDL advised)", wanted_sample_rate, spec.freq));
    // Stored after the last check; the failures above close the device themselves, and later the
    // stored id is what the closing looks at.
    FAudioDeviceID = id;
    std::string inUse = device;
    if (inUse.empty()) {
        auto devs = SDLLoader().AudioDevices();
        // The default device was asked for by giving no name. If there is a single device, that
        // must be the one, and its name can be told.
        if (devs.size() == 1) inUse = devs[0];
    }
    { FGetAudioDevice.Set(inUse); }
    FFLogWorker.Log(this, TLogLevel::llInfo,
                    plat::FormatC("Current audio device [SDL audio id %u]: %s", unsigned(id),
                                  inUse.empty() ? "system default" : inUse.c_str()));
    // The size of the device buffer in bytes; stream_component_open keeps it for the clock and the
    // waiting times.
    return int(spec.size);
}

// Tells how many samples this frame should become so that the sound drifts back to the master
// clock. With audio as the master the number stays as it is.
int TFFBasePlayer::synchronize_audio(TVideoState* is, int nb_samples) {
    int wanted_nb_samples = nb_samples;
    if (get_master_sync_type(is) != AV_SYNC_AUDIO_MASTER) {
        double diff = get_clock(&is->audclk) - get_master_clock(is);
        if (!std::isnan(diff) && std::fabs(diff) < AV_NOSYNC_THRESHOLD) {
            // A sum in which older differences fade by a constant factor, so one odd measurement
            // does not change the sound.
            is->audio_diff_cum = diff + is->audio_diff_avg_coef * is->audio_diff_cum;
            // The first measurements are just collected; the average is not trusted before there
            // are enough of them.
            if (is->audio_diff_avg_count < AUDIO_DIFF_AVG_NB) {
                is->audio_diff_avg_count++;
            } else {
                // The factor turns the fading sum into an average: for a constant difference d the
                // sum approaches d / (1 - coef).
                double avg_diff = is->audio_diff_cum * (1.0 - is->audio_diff_avg_coef);
                if (std::fabs(avg_diff) >= is->audio_diff_threshold) {
                    // The difference in samples: 0.01 s at 48000 Hz asks for 480 more. With a
                    // limit of 10 percent, 1024 samples grow to 1126 at most, so the change of
                    // pitch stays small.
                    wanted_nb_samples = nb_samples + int(diff * is->audio_src.freq);
                    int min_nb = nb_samples * (100 - SAMPLE_CORRECTION_PERCENT_MAX) / 100;
                    int max_nb = nb_samples * (100 + SAMPLE_CORRECTION_PERCENT_MAX) / 100;
                    wanted_nb_samples = std::clamp(wanted_nb_samples, min_nb, max_nb);
                }
                ff::av_log(nullptr, AV_LOG_TRACE, "diff=%f adiff=%f sample_diff=%d apts=%0.3f %f\n", diff, avg_diff,
                           wanted_nb_samples - nb_samples, is->audio_clock.load(), is->audio_diff_threshold);
            }
        } else {
            // A difference this large, or an unknown one, is no drift. The average starts again,
            // so that it does not act after the jump.
            is->audio_diff_avg_count = 0;
            is->audio_diff_cum = 0;
        }
    }
    return wanted_nb_samples;
}

// Whether speed and pitch can go through SoundTouch: version ids above 10799 serve each channel
// count, those from 10000 on serve up to two channels.
bool TFFBasePlayer::soundtouch_usable(TVideoState* is) const {
    if (!FUseSoundTouch || !ff::soundtouch_createInstance) return false;
    int v = SoundTouchVersionId();
    return v > 10799 || (v > 9999 && is->audio_tgt.ch_layout.nb_channels <= 2);
}

// Gets the next block of sound into audio_buf, converted to the device's format and speed, and
// returns its size in bytes. A negative result makes the callback play silence. out_pts is the
// time at the end of the block.
int TFFBasePlayer::audio_decode_frame(TVideoState* is, double& out_pts) {
    // A paused player gives no sound, except while a paused seek is still in its first stage.
    if ((is->paused && is->seek_paused != 1) || is->audioq.abort_request) return -1;
    // Without a video stream no picture will complete the paused seek, so the first block of sound
    // does.
    if (is->seek_paused == 1 && is->video_stream < 0) is->seek_paused = 2;

    TFFFrame* af;
    do {
        while (frame_queue_nb_remaining(&is->sampq) == 0) {
            // Waits for the decoder no longer than half the time the device buffer lasts, counted
            // from the start of the callback. With 8192 bytes at 192000 a second that is 21 ms;
            // after that silence is better than being late.
            if ((ff::av_gettime_relative() - Faudio_callback_time) >
                1000000LL * is->audio_hw_buf_size / is->audio_tgt.bytes_per_sec / 2)
                return -1;
            ff::av_usleep(1000);
        }
        // Null has two causes: an aborted queue, or the end of the file with no samples left,
        // which the callback tells apart.
        if (!(af = frame_queue_peek_readable(&is->sampq))) return is->audioq.abort_request ? -1 : AVERROR_EOF;
        // The sample queue keeps its last frame, so af stays filled until the next call of this
        // function; its data can be used below without a copy.
        frame_queue_next(&is->sampq);
    } while (af->serial != is->audioq.serial);
    // The byte position of the frame being played, for the other threads
    // (its slot is reused by the decoder meanwhile).
    is->audio_pos_serial = -1;
    is->audio_pos = af->pos;
    is->audio_pos_serial = af->serial;

    AVFrame* frame = af->frame;
    int data_size = ff::av_samples_get_buffer_size(nullptr, frame->ch_layout.nb_channels, frame->nb_samples,
                                                   AVSampleFormat(frame->format), 1);
    const bool speed_change = get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && is->extclk.speed != 1.0;
    // At the normal pitch and speed the samples pass without SoundTouch.
    const bool pitch_change = is->audio_pitch != 1.0f;
    const bool st_usable = soundtouch_usable(is);
    int wanted_nb_samples;
    if (speed_change)
        wanted_nb_samples = st_usable ? frame->nb_samples : int(std::lround(frame->nb_samples / is->extclk.speed));
    else
        wanted_nb_samples = synchronize_audio(is, frame->nb_samples);

    // A converter is made when the frame's format differs from the one before, or when the length
    // must change and none is there yet. A frame in the device's own format needs none.
    if (frame->format != is->audio_src.fmt ||
        ff::av_channel_layout_compare(&frame->ch_layout, &is->audio_src.ch_layout) ||
        frame->sample_rate != is->audio_src.freq || (wanted_nb_samples != frame->nb_samples && !is->swr_ctx)) {
        // Freed first: the old converter was set up for another input.
        ff::swr_free(&is->swr_ctx);
        int r =
            ff::swr_alloc_set_opts2(&is->swr_ctx, &is->audio_tgt.ch_layout, is->audio_tgt.fmt, is->audio_tgt.freq,
                                    &frame->ch_layout, AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        if (r < 0 || !is->swr_ctx || ff::swr_init(is->swr_ctx) < 0) {
            ReportError(plat::FormatC("Cannot create sample rate converter for conversion of %d Hz %s %d channels to "
                                      "%d Hz %s %d channels!",
                                      frame->sample_rate, ff::av_get_sample_fmt_name(AVSampleFormat(frame->format)),
                                      frame->ch_layout.nb_channels, is->audio_tgt.freq,
                                      ff::av_get_sample_fmt_name(is->audio_tgt.fmt),
                                      is->audio_tgt.ch_layout.nb_channels),
                        false);
            ff::swr_free(&is->swr_ctx);
            return -1;
        }
        if (ff::av_channel_layout_copy(&is->audio_src.ch_layout, &frame->ch_layout) < 0) return -1;
        // Remembers what the converter was made for, so that the next frame of the same kind uses
        // it again.
        is->audio_src.freq = frame->sample_rate;
        is->audio_src.fmt = AVSampleFormat(frame->format);
    }

    int resampled_data_size;
    if (is->swr_ctx) {
        const uint8_t** in = const_cast<const uint8_t**>(frame->extended_data);
        uint8_t** out = &is->audio_buf1;
        // 256 samples more than calculated, for what the resampler held back earlier. 1024 samples
        // from 44100 to 48000 Hz give 1114 + 256 = 1370.
        int out_count = int(int64_t(wanted_nb_samples) * is->audio_tgt.freq / frame->sample_rate + 256);
        int out_size = ff::av_samples_get_buffer_size(nullptr, is->audio_tgt.ch_layout.nb_channels, out_count,
                                                      is->audio_tgt.fmt, 0);
        if (out_size < 0) {
            FFLogWorker.Log(this, TLogLevel::llError, "av_samples_get_buffer_size() failed");
            return -1;
        }
        if (wanted_nb_samples != frame->nb_samples) {
            // Spreads the added or removed samples over the whole block, counted at the output
            // rate, so the correction is not heard as a click.
            if (ff::swr_set_compensation(
                    is->swr_ctx, (wanted_nb_samples - frame->nb_samples) * is->audio_tgt.freq / frame->sample_rate,
                    wanted_nb_samples * is->audio_tgt.freq / frame->sample_rate) < 0) {
                FFLogWorker.Log(this, TLogLevel::llError, "swr_set_compensation() failed");
                return -1;
            }
        }
        // Keeps the buffer when it is large enough, so the callback seldom allocates.
        ff::av_fast_malloc(&is->audio_buf1, &is->audio_buf1_size, size_t(out_size));
        if (!is->audio_buf1) {
            FFLogWorker.Log(this, TLogLevel::llError, "av_fast_malloc() failed");
            return AVERROR(ENOMEM);
        }
        int len2 = ff::swr_convert(is->swr_ctx, out, out_count, in, frame->nb_samples);
        if (len2 < 0) {
            FFLogWorker.Log(this, TLogLevel::llError, "swr_convert() failed");
            return -1;
        }
        // A completely filled buffer suggests that samples were left in the resampler. It is set
        // up again, which drops them, so that the delay does not build up.
        if (len2 == out_count) {
            FFLogWorker.Log(this, TLogLevel::llWarning, "audio buffer is probably too small");
            if (ff::swr_init(is->swr_ctx) < 0) ff::swr_free(&is->swr_ctx);
        }
        is->audio_buf = is->audio_buf1;
        resampled_data_size =
            len2 * is->audio_tgt.ch_layout.nb_channels * ff::av_get_bytes_per_sample(is->audio_tgt.fmt);
    } else {
        // The samples are used where the decoder put them; the frame stays in its queue slot
        // meanwhile.
        is->audio_buf = frame->data[0];
        resampled_data_size = data_size;
    }

    if ((speed_change || pitch_change) && st_usable) {
        if (is->audio_tgt.fmt != AV_SAMPLE_FMT_S16) {
            ReportError("Invalidate audio format for changing playback speed and/or audio pitch.", false);
            return -1;
        }
        const int channels = is->audio_tgt.ch_layout.nb_channels;
        const int frame_bytes = channels * 2;
        double speed = is->extclk.speed;
        const bool external = get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK;
        int t = resampled_data_size;
        // The size after the speed change, cut to whole sample frames: 4096 bytes at speed 1.5
        // give 2730, and with 4 bytes a frame 2728.
        if (speed_change) t = int(resampled_data_size / speed) / frame_bytes * frame_bytes;
        // SoundTouch may hand back a little more than the frame's share (what
        // it held from the previous frame): room for one extra device buffer.
        unsigned need = unsigned(std::max(t, frame_bytes) + std::max(is->audio_hw_buf_size, 0) + resampled_data_size);
        ff::av_fast_malloc(&is->audio_buf2, &is->audio_buf2_size, need);
        if (!is->audio_buf2) {
            FFLogWorker.Log(this, TLogLevel::llError, "av_fast_malloc() failed");
            return AVERROR(ENOMEM);
        }
        float pitch = is->audio_pitch;
        // One instance serves the stream until it is closed, since it carries samples over from
        // block to block.
        if (!is->soundtouch) {
            is->soundtouch = ff::soundtouch_createInstance();
            if (!is->soundtouch) {
                FFLogWorker.Log(this, TLogLevel::llError, "soundtouch_createInstance() failed");
                return AVERROR(ENOMEM);
            }
            is->st_channels = channels;
            is->st_sample_rate = is->audio_tgt.freq;
            ff::soundtouch_setChannels(is->soundtouch, unsigned(channels));
            ff::soundtouch_setSampleRate(is->soundtouch, unsigned(is->audio_tgt.freq));
            // Speed changes belong to the external clock; under another master just the pitch is
            // changed and the tempo stays at 1.
            if (external) {
                is->st_tempo = speed;
                ff::soundtouch_setTempo(is->soundtouch, float(speed));
            } else {
                is->st_tempo = 1.0;
            }
            is->st_pitch = pitch;
            ff::soundtouch_setPitch(is->soundtouch, pitch);
        } else {
            if (is->st_channels != channels) {
                is->st_channels = channels;
                ff::soundtouch_setChannels(is->soundtouch, unsigned(channels));
            }
            // From the second block on, a setting is passed on just when it has changed.
            if (is->st_sample_rate != is->audio_tgt.freq) {
                is->st_sample_rate = is->audio_tgt.freq;
                ff::soundtouch_setSampleRate(is->soundtouch, unsigned(is->audio_tgt.freq));
            }
            if (external && is->st_tempo != speed) {
                is->st_tempo = speed;
                ff::soundtouch_setTempo(is->soundtouch, float(speed));
            } else if (!external && is->st_tempo != 1.0) {
                is->st_tempo = 1.0;
                ff::soundtouch_setTempo(is->soundtouch, 1.0f);
            }
            if (is->st_pitch != pitch) {
                is->st_pitch = pitch;
                ff::soundtouch_setPitch(is->soundtouch, pitch);
            }
        }
        // Debian's SoundTouch works on float samples: 16-bit samples go
        // through its 16-bit calls.
        ff::soundtouch_putSamples_i16(is->soundtouch, reinterpret_cast<const short*>(is->audio_buf),
                                      unsigned(resampled_data_size / frame_bytes));
        unsigned got = ff::soundtouch_receiveSamples_i16(is->soundtouch, reinterpret_cast<short*>(is->audio_buf2),
                                                         unsigned(std::max(t, frame_bytes) / frame_bytes));
        // SoundTouch collects input before it gives any back, so the first blocks may yield
        // nothing; the callback fills that time with silence.
        if (got == 0) return -1;
        resampled_data_size = int(got) * frame_bytes;
        is->audio_buf = is->audio_buf2;
    }

    // The time at the end of this block, not at its start: a frame at 5.0 s with 1024 samples at
    // 48000 Hz gives 5.0213. The callback takes off what has not been heard yet.
    is->audio_clock = std::isnan(af->pts) ? NaN() : af->pts + double(frame->nb_samples) / frame->sample_rate;
    is->audio_clock_serial = af->serial;
    out_pts = is->audio_clock;
    is->audio_frame_available = 1;
    return resampled_data_size;
}

void TFFBasePlayer::sdl_audio_callback(void* opaque, uint8_t* stream, int len) {
    auto* is = static_cast<TVideoState*>(opaque);
    // SDL knows plain functions; the state passed at the opening leads back to the player.
    is->Owner->audio_callback(is, stream, len);
}

// Fills the device buffer on SDL's audio thread. It takes blocks from audio_decode_frame, keeps
// the rest of a block for the next call, and sets the audio clock from what has been handed over.
void TFFBasePlayer::audio_callback(TVideoState* is, uint8_t* stream, int len) {
    Faudio_callback_time = ff::av_gettime_relative();
    const int64_t callback_time = Faudio_callback_time;
    uint8_t* const out = stream;
    const int out_len = len;
    int audio_size = 0;
    while (len > 0) {
        // The current block has been used up, so the next is fetched. A request may need several
        // blocks, or just a part of one.
        if (is->audio_buf_index >= int(is->audio_buf_size)) {
            double pts = NaN();
            audio_size = audio_decode_frame(is, pts);
            if (is->audioq.abort_request) {
                // SDL does not clear the device buffer: what is left is silence.
                std::memset(stream, 0, size_t(len));
                return;
            }
            if (audio_size < 0) {
                is->audio_buf = nullptr;
                // With no samples to be had, a short block of silence is set, rounded down to
                // whole sample frames so that the channels do not shift. A null audio_buf marks it
                // as silent.
                is->audio_buf_size =
                    unsigned(SDL_AUDIO_MIN_BUFFER_SIZE / is->audio_tgt.frame_size * is->audio_tgt.frame_size);
            } else {
                // The wave and spectrum displays draw from a ring of the latest samples; while
                // pictures are shown nobody needs it.
                if (is->show_mode != SHOW_MODE_VIDEO) {
                    int16_t* samples = reinterpret_cast<int16_t*>(is->audio_buf);
                    int size = audio_size / 2;
                    while (size > 0) {
                        int idx = is->sample_array_index;
                        int l = std::min(SAMPLE_ARRAY_SIZE - idx, size);
                        std::memcpy(is->sample_array.get() + idx, samples, size_t(l) * sizeof(int16_t));
                        samples += l;
                        idx += l;
                        // At the end of the ring the copy goes on at its start, and a long block
                        // is laid down in several pieces.
                        if (idx >= SAMPLE_ARRAY_SIZE) idx = 0;
                        is->sample_array_index = idx;
                        size -= l;
                    }
                }
                is->audio_buf_size = unsigned(audio_size);
            }
            is->audio_buf_index = 0;
        }
        int len1 = std::min(int(is->audio_buf_size) - is->audio_buf_index, len);
        const int volume = FAudioVolume;
        // At full volume the bytes are copied. Otherwise the buffer is silenced first, because
        // SDL's mixing adds to what is there; muted, it just stays silent.
        if (!FMute && is->audio_buf && volume == SDL_MIX_MAXVOLUME) {
            std::memcpy(stream, is->audio_buf + is->audio_buf_index, size_t(len1));
        } else {
            std::memset(stream, 0, size_t(len1));
            if (!FMute && is->audio_buf)
                ff::SDL_MixAudioFormat(stream, is->audio_buf + is->audio_buf_index, AUDIO_S16SYS, uint32_t(len1),
                                       volume);
        }
        len -= len1;
        stream += len1;
        is->audio_buf_index += len1;
    }
    // What is left of the block for the next callback; the clock has to take it off as not yet
    // heard.
    is->audio_write_buf_size = int(is->audio_buf_size) - is->audio_buf_index;
    // At the end of the file no block was fetched, and setting the clock again from the old end
    // time would hold it there.
    if (!std::isnan(is->audio_clock) && audio_size != AVERROR_EOF) {
        // audio_clock is the end of the decoded sound. Two device buffers and the rest of the
        // block are still to be heard: 2 * 8192 + 4096 bytes at 192000 a second are 0.107 s, which
        // the clock is set back by.
        set_clock_at(&is->audclk,
                     is->audio_clock -
                         double(2 * is->audio_hw_buf_size + is->audio_write_buf_size) / is->audio_tgt.bytes_per_sec,
                     is->audio_clock_serial, double(callback_time) / 1000000.0);
        sync_clock_to_slave(&is->extclk, &is->audclk);
    }
    // The hook sees the samples as they go to the device, after volume and muting, in the device's
    // rate and channel count.
    if (FAudioHook && OnAudioHook) {
        const double t = get_clock(&is->audclk);
        const int64_t start = is->StartOffset();
        const int64_t pts = std::isnan(t) ? AV_NOPTS_VALUE : std::llround(t * 1000000.0) - start;
        // An exception must not pass through SDL, whose code calls this function and knows none.
        try {
            OnAudioHook(this, pts, out, out_len, is->audio_tgt.freq, is->audio_tgt.ch_layout.nb_channels);
        } catch (const std::exception& e) {
            FFLogWorker.Log(this, TLogLevel::llError, std::string("Error occurs OnAudioHook: ") + e.what());
        }
    }
}

// ============================================================================
// Reading and stream opening
// ============================================================================

namespace {

bool is_realtime(AVFormatContext* s) {
    const char* n = s->iformat->name;
    // These formats deliver at the speed of the sender, by their nature; rtp and udp addresses do
    // so whatever the format is.
    if (!std::strcmp(n, "rtp") || !std::strcmp(n, "rtsp") || !std::strcmp(n, "sdp")) return true;
    if (s->pb && s->url && (!std::strncmp(s->url, "rtp:", 4) || !std::strncmp(s->url, "udp:", 4))) return true;
    return false;
}

bool stream_has_enough_packets(AVStream* st, int stream_id, TPacketQueue* queue) {
    // A stream that is missing, closed or a single cover picture does not hold up the others.
    // Otherwise it takes more than MIN_FRAMES packets and over a second of material, if the
    // duration is known.
    return stream_id < 0 || queue->abort_request || (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
           (queue->nb_packets > MIN_FRAMES && (!queue->duration || av_q2d(st->time_base) * queue->duration > 1.0));
}

// Stored in FLastRead while no read is running, so that the time-out does not count the pauses
// between reads.
constexpr int64_t kNoRead = INT64_MAX;

} // namespace

// FFmpeg asks this during blocking calls, and 1 breaks them off. Reasons are the program's end, an
// abort of the file being opened or read, and a read that lasts longer than the time-out.
int TFFBasePlayer::decode_interrupt_cb(void* opaque) {
    auto* p = static_cast<TFFBasePlayer*>(opaque);
    if (AppTerminating) return 1;
    TVideoState* cb = p->FVideoStateCB;
    if (cb && cb->abort_request) {
        FFLogWorker.Log(p, TLogLevel::llInfo, "connecting/reading broken");
        return 1;
    }
    int64_t last = p->FLastRead;
    if (last == kNoRead || p->ReadTimeout() <= 0) return 0;
    // Stop stores 0 as the start of the read. Measured against the running clock, that normally
    // lies far beyond the time-out, so the read ends at once; the message tells the two apart.
    if (ff::av_gettime_relative() - last <= int64_t(p->ReadTimeout()) * 1000) return 0;
    FFLogWorker.Log(p, TLogLevel::llInfo, last != 0 ? "connecting/reading timeout" : "connecting/reading canceled");
    return 1;
}

void TFFBasePlayer::set_default_window_size(int width, int height, AVRational sar) {
    const int sw = Fscreen_width, sh = Fscreen_height;
    int max_width = sw > 0 ? sw : INT16_MAX;
    int max_height = sh > 0 ? sh : INT16_MAX;
    // With no size wished for, the picture's own height is the limit: 1280 x 720 with square
    // pixels opens at just that size.
    if (max_width == INT16_MAX && max_height == INT16_MAX) max_height = height;
    int x, y, w, h;
    calculate_display_rect(x, y, w, h, 0, 0, 0, sar, width, height, max_width, max_height);
    Fdefault_width = w;
    Fdefault_height = h;
}

// Opens the decoder of one stream and starts its thread; for audio it also builds the filters and
// opens the device. The codec context is owned here until decoder_init has accepted it.
int TFFBasePlayer::stream_component_open(TVideoState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    if (stream_index < 0 || unsigned(stream_index) >= ic->nb_streams) return -1;
    ffh::CodecContextPtr avctx(ff::avcodec_alloc_context3(nullptr));
    if (!avctx) return AVERROR(ENOMEM);
    AVStream* st = ic->streams[stream_index];
    int ret = ff::avcodec_parameters_to_context(avctx.get(), st->codecpar);
    if (ret < 0) return ret;
    // decoder_decode_frame needs the stream's time base to convert audio timestamps.
    avctx->pkt_timebase = st->time_base;

    const char* forced = nullptr;
    switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // Noted before the decoder is looked for, so it names the stream last tried, even if it
        // does not open.
        is->last_audio_stream = stream_index;
        forced = Faudio_codec_name;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        if (const AVCodecDescriptor* d = ff::avcodec_descriptor_get(avctx->codec_id))
            if (!(d->props & AV_CODEC_PROP_BITMAP_SUB))
                FFLogWorker.Log(this, TLogLevel::llError, "Only bitmap based subtitles supported.");
        is->last_subtitle_stream = stream_index;
        forced = Fsubtitle_codec_name;
        break;
    case AVMEDIA_TYPE_VIDEO:
        is->last_video_stream = stream_index;
        forced = Fvideo_codec_name;
        break;
    default:
        break;
    }
    // A decoder named in the options goes before the one FFmpeg would pick for the codec.
    const AVCodec* codec =
        forced ? ff::avcodec_find_decoder_by_name(forced) : ff::avcodec_find_decoder(avctx->codec_id);
    if (!codec) {
        if (forced)
            ReportError(plat::FormatC("No codec could be found with name '%s'", forced), false);
        else
            ReportError(plat::FormatC("No decoder could be found for codec %s", ff::avcodec_get_name(avctx->codec_id)),
                        false);
        return AVERROR(EINVAL);
    }
    // A named decoder may be for another codec id than the stream states; the context must agree
    // with the decoder.
    avctx->codec_id = codec->id;
    int stream_lowres = Flowres;
    if (stream_lowres > codec->max_lowres) {
        FFLogWorker.Log(
            this, TLogLevel::llWarning,
            plat::FormatC("The maximum value for lowres supported by the decoder is %d", codec->max_lowres));
        stream_lowres = codec->max_lowres;
    }
    avctx->lowres = stream_lowres;
    if (Ffast) avctx->flags2 |= AV_CODEC_FLAG2_FAST;

    ffh::Dict opts;
    // Picks out the codec options that fit this decoder and stream; opts owns them and frees what
    // is left.
    ret = filter_codec_opts(FOptions->def_opts.codec_opts, avctx->codec_id, ic, st, codec, opts.addr(), nullptr);
    if (ret < 0) {
        ReportError(ErrorCodeText(ret), false);
        return ret;
    }
    // The decoder chooses the number of its threads, unless the options give one.
    if (!ff::av_dict_get(opts.get(), "threads", nullptr, 0)) ff::av_dict_set(opts.addr(), "threads", "auto", 0);
    if (stream_lowres) ff::av_dict_set_int(opts.addr(), "lowres", stream_lowres, 0);
    // FFmpeg 5.1 has no "+copy_opaque" decoder flag (it would refuse the
    // open): the packet position comes from the frame's pkt_pos instead.
    if ((ret = ff::avcodec_open2(avctx.get(), codec, opts.addr())) < 0) {
        ReportError("avcodec_open2() failed.", false);
        return ret;
    }
    // avcodec_open2 removes the options it knows. What remains was not understood, and the stream
    // is refused.
    if ((ret = check_avoptions(opts.get())) < 0) {
        ReportError(ErrorCodeText(ret), false);
        return ret;
    }

    is->eof = 0;
    // open_input has told the demuxer to throw away each stream's packets; from now on this one's
    // are wanted.
    st->discard = AVDISCARD_DEFAULT;
    switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
        AVChannelLayout ch_layout{};
        struct LayoutGuard {
            AVChannelLayout* l;
            ~LayoutGuard() { ff::av_channel_layout_uninit(l); }
        } guard{&ch_layout};
        is->audio_filter_src.freq = avctx->sample_rate;
        if ((ret = ff::av_channel_layout_copy(&is->audio_filter_src.ch_layout, &avctx->ch_layout)) < 0) return ret;
        is->audio_filter_src.fmt = avctx->sample_fmt;
        std::string afilters = AudioFilters();
        // The first build leaves rate and layout open. What the sink then reports is the format
        // the device is asked for.
        if ((ret = configure_audio_filters(is, afilters.c_str(), 0)) < 0) return ret;
        AVFilterContext* sink = is->out_audio_filter;
        int sample_rate = ff::av_buffersink_get_sample_rate(sink);
        if ((ret = ff::av_buffersink_get_ch_layout(sink, &ch_layout)) < 0) {
            std::lock_guard<std::mutex> graphLock(is->agraph_lock);
            is->agraph.reset();
            return ret;
        }
        SDLLoader().Lock();
        // SDL is shared by the players in the process, so opening a device is done under the
        // loader's lock.
        ret = audio_open(is, &ch_layout, sample_rate);
        SDLLoader().Unlock();
        if (ret < 0) {
            std::lock_guard<std::mutex> graphLock(is->agraph_lock);
            is->agraph.reset();
            return ret;
        }
        // The device is paused, but its thread runs: the fields its callback
        // reads are set under the device's lock.
        ff::SDL_LockAudioDevice(FAudioDeviceID);
        is->audio_hw_buf_size = ret;
        ff::av_channel_layout_uninit(&is->audio_src.ch_layout);
        // The input of the converter is set equal to the device's format: as long as frames come
        // in that format, audio_decode_frame makes no converter.
        ff::av_channel_layout_copy(&is->audio_src.ch_layout, &is->audio_tgt.ch_layout);
        is->audio_src.freq = is->audio_tgt.freq;
        is->audio_src.fmt = is->audio_tgt.fmt;
        is->audio_src.frame_size = is->audio_tgt.frame_size;
        is->audio_src.bytes_per_sec = is->audio_tgt.bytes_per_sec;
        is->audio_buf_size = 0;
        is->audio_buf_index = 0;
        // exp(-2 / n): with n = 20 a difference counts 0.905 times as much after each further
        // measurement.
        is->audio_diff_avg_coef = std::exp(std::log10(0.01) / AUDIO_DIFF_AVG_NB);
        is->audio_diff_avg_count = 0;
        // Differences below the length of one device buffer are not corrected, since the clock is
        // not known more exactly than that.
        is->audio_diff_threshold = double(is->audio_hw_buf_size) / is->audio_tgt.bytes_per_sec;
        ff::SDL_UnlockAudioDevice(FAudioDeviceID);
        is->audio_stream = stream_index;
        is->audio_st = st;
        is->av_sync_type_ok = 0; // the master clock may change with this stream
        is->AudioDuration = st->duration == AV_NOPTS_VALUE
                                ? -1
                                : ff::av_rescale_q(st->duration, st->time_base, av_make_q(1, AV_TIME_BASE));
        if ((ret = decoder_init(&is->auddec, avctx.get(), &is->audioq, &is->continue_read_thread)) < 0) {
            // Taking the id out with exchange makes sure that a later close does not find it and
            // close the device a second time.
            ff::SDL_CloseAudioDevice(FAudioDeviceID.exchange(0));
            return ret;
        }
        avctx.release();
        // Formats without timestamps get the stream's start time as the first prediction, from
        // which decoder_decode_frame counts on by samples.
        if (is->ic->iformat->flags & AVFMT_NOTIMESTAMPS) {
            is->auddec.start_pts = st->start_time;
            is->auddec.start_pts_tb = st->time_base;
        }
        if ((ret = decoder_start(is, kAudio)) < 0) return ret;
        // SDL opens devices paused. The sound starts when the decoder runs, so that the callback
        // has something to fetch.
        ff::SDL_PauseAudioDevice(FAudioDeviceID, 0);
        break;
    }
    case AVMEDIA_TYPE_VIDEO:
        is->video_stream = stream_index;
        is->video_st = st;
        is->av_sync_type_ok = 0;
        is->viddec_width = avctx->width;
        is->viddec_height = avctx->height;
        if ((ret = decoder_init(&is->viddec, avctx.get(), &is->videoq, &is->continue_read_thread)) < 0) return ret;
        avctx.release();
        if ((ret = decoder_start(is, kVideo)) < 0) return ret;
        // A cover picture comes with the stream's header and not among the packets; the read
        // thread is asked to queue it.
        is->queue_attachments_req = 1;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        is->subtitle_stream = stream_index;
        is->subtitle_st = st;
        if ((ret = decoder_init(&is->subdec, avctx.get(), &is->subtitleq, &is->continue_read_thread)) < 0) return ret;
        avctx.release();
        if ((ret = decoder_start(is, kSubtitle)) < 0) return ret;
        break;
    default:
        break;
    }
    // Once more now that the queue takes packets: an end of file the read
    // thread met meanwhile (its marker went into the closed queue) is
    // queued again.
    is->eof = 0;
    return 0;
}

// Takes one stream out of playback. It joins the decoding thread first and clears the stream's
// fields at the end, so the thread does not meet a null stream.
void TFFBasePlayer::stream_component_close(TVideoState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    if (stream_index < 0 || unsigned(stream_index) >= ic->nb_streams) return;
    AVCodecParameters* codecpar = ic->streams[stream_index]->codecpar;
    switch (codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        decoder_abort(&is->auddec, &is->sampq);
        // The device is closed before the converter and the buffers are freed, because its
        // callback uses both.
        if (uint32_t id = FAudioDeviceID.exchange(0)) ff::SDL_CloseAudioDevice(id);
        decoder_destroy(&is->auddec);
        ff::swr_free(&is->swr_ctx);
        ff::av_freep(&is->audio_buf1);
        is->audio_buf1_size = 0;
        ff::av_freep(&is->audio_buf2);
        is->audio_buf2_size = 0;
        is->audio_buf = nullptr;
        if (is->soundtouch && ff::soundtouch_destroyInstance) ff::soundtouch_destroyInstance(is->soundtouch);
        is->soundtouch = nullptr;
        // Belongs to the spectrum display, which sets it up when first needed; a null pointer
        // means that it never was.
        if (is->rdft) {
            ff::av_tx_uninit(&is->rdft);
            ff::av_freep(&is->real_data);
            ff::av_freep(&is->rdft_data);
            is->rdft_bits = 0;
        }
        break;
    case AVMEDIA_TYPE_VIDEO:
        decoder_abort(&is->viddec, &is->pictq);
        decoder_destroy(&is->viddec);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        decoder_abort(&is->subdec, &is->subpq);
        decoder_destroy(&is->subdec);
        break;
    default:
        break;
    }
    // The demuxer need not deliver packets of this stream any longer.
    ic->streams[stream_index]->discard = AVDISCARD_ALL;
    switch (codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        is->audio_st = nullptr;
        is->audio_stream = -1;
        is->AudioDuration = -1;
        break;
    case AVMEDIA_TYPE_VIDEO:
        is->video_st = nullptr;
        is->video_stream = -1;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        is->subtitle_st = nullptr;
        is->subtitle_stream = -1;
        break;
    default:
        break;
    }
    is->av_sync_type_ok = 0; // the cached master clock may name this stream
}

void TFFBasePlayer::stream_close(TVideoState* is) {
    is->abort_request = 1;
    // The read thread goes first: it fills the queues and may still be opening streams, so nothing
    // below can be taken down before it has ended.
    std::unique_ptr<plat::TThread> rt = std::move(is->read_tid);
    if (rt) {
        rt->WaitFor();
        rt.reset();
    }
    if (is->ic) {
        if (is->audio_stream >= 0) stream_component_close(is, is->audio_stream);
        if (is->video_stream >= 0) stream_component_close(is, is->video_stream);
        if (is->subtitle_stream >= 0) stream_component_close(is, is->subtitle_stream);
        // Comes after the streams, since their decoders and closing code use the stream entries of
        // the input.
        ff::avformat_close_input(&is->ic);
    }
    // FFmpeg leaves a caller's I/O context alone: it goes after the input.
    is->added_io.reset();
    // Also a state whose read thread never ran gets its queues released.
    if (is->queues_inited) {
        packet_queue_destroy(&is->videoq);
        packet_queue_destroy(&is->audioq);
        packet_queue_destroy(&is->subtitleq);
        frame_queue_destroy(&is->pictq);
        frame_queue_destroy(&is->sampq);
        frame_queue_destroy(&is->subpq);
        is->queues_inited = false;
    }
    if (is->sub_convert_ctx) {
        ff::sws_freeContext(is->sub_convert_ctx);
        is->sub_convert_ctx = nullptr;
    }
    {
        std::lock_guard<std::mutex> graphLock(is->agraph_lock);
        is->agraph.reset();
    }
    ff::av_channel_layout_uninit(&is->audio_src.ch_layout);
    ff::av_channel_layout_uninit(&is->audio_filter_src.ch_layout);
    ff::av_channel_layout_uninit(&is->audio_tgt.ch_layout);
}

// Closes and deletes a state, whether it was published or not. It waits for the read thread, so
// the read thread must not call it; FailThreadExecute exists for that.
void TFFBasePlayer::stream_free(TVideoState* is) {
    if (!is) return;
    stream_close(is);
    // Clear the player's pointers only when they still name this state (a
    // newer open may own them already).
    TVideoState* expected = is;
    FVideoState.compare_exchange_strong(expected, nullptr);
    expected = is;
    FVideoStateCB.compare_exchange_strong(expected, nullptr);
    delete is;
}

void TFFBasePlayer::do_exit() {
    // The state is freed here for good, so callers hold the data lock or know that the play thread
    // is gone. After it come the screen, the player's own fields and the options.
    if (TVideoState* is = FVideoState.load()) {
        stream_close(is);
        TVideoState* expected = is;
        FVideoState.compare_exchange_strong(expected, nullptr);
        expected = is;
        FVideoStateCB.compare_exchange_strong(expected, nullptr);
        delete is;
    }
    CloseScreen();
    ResetState();
    UninitOptions(FOptions.get());
    ff::av_freep(&Faudio_codec_name);
    ff::av_freep(&Fvideo_codec_name);
    ff::av_freep(&Fsubtitle_codec_name);
    ff::av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

int ReadThreadEntry(TVideoState* is) {
    // The opener stores the thread's handle before the thread may end.
    is->read_start_gate.WaitFor();
    int ret = is->Owner->read_thread(is);
    SDLThreadCleanup();
    // Tells a waiting seek that nobody is left to carry it out.
    is->read_thread_done = true;
    return ret;
}

// Creates the state of a new file and starts its read thread. With AWait it returns when the file
// is open or has failed; without, true just means that the attempt is running and its result comes
// as an event.
bool TFFBasePlayer::stream_open(const std::string& AFileName, const AVInputFormat* AFormat, bool AWait,
                                bool AOpenPaused) {
    // The open sequence closes a previous file first; a state left here
    // would still own threads, so close it properly.
    if (TVideoState* old = FVideoState.load()) stream_free(old);
    auto* is = new (std::nothrow) TVideoState();
    if (!is) {
        ReportError("av_mallocz() failed.", true);
        return false;
    }
    is->Owner = this;
    // Published before the open has succeeded, so that Stop and the interrupt callback can reach
    // the attempt. FVideoState follows once the streams are open.
    FVideoStateCB = is;
    if (AOpenPaused) {
        // open_paused lets the first picture be fetched and shown although the player is paused.
        is->paused = 1;
        is->open_paused = 1;
        is->step = 0;
    }
    if (FStepToKeyFrame) is->step_to_key_frame = 1;
    is->filenamew = AFileName;
    std::string utf8 = PathToUTF8Buffer(AFileName);
    // The name goes into a field of fixed size together with its closing zero byte; a longer one
    // is refused instead of being cut.
    if (utf8.size() >= sizeof(is->filenamea)) {
        ReportError(plat::FormatC("File name too long: %s", AFileName.c_str()), true);
        stream_free(is);
        return false;
    }
    std::memcpy(is->filenamea, utf8.c_str(), utf8.size() + 1);
    is->iformat = AFormat;
    if (frame_queue_init(&is->pictq, &is->videoq, VIDEO_PICTURE_QUEUE_SIZE, 1) < 0 ||
        frame_queue_init(&is->subpq, &is->subtitleq, SUBPICTURE_QUEUE_SIZE, 0) < 0 ||
        frame_queue_init(&is->sampq, &is->audioq, SAMPLE_QUEUE_SIZE, 1) < 0 || packet_queue_init(&is->videoq) < 0 ||
        packet_queue_init(&is->audioq) < 0 || packet_queue_init(&is->subtitleq) < 0) {
        // Marked as set up although one has failed: stream_close then releases those that were
        // made, and the destroy functions cope with the others.
        is->queues_inited = true;
        stream_free(is);
        return false;
    }
    is->queues_inited = true;
    init_clock(&is->vidclk, &is->videoq.serial);
    init_clock(&is->audclk, &is->audioq.serial);
    // The external clock follows no queue, so it is compared with its own serial and does not
    // become obsolete by a flush.
    init_clock(&is->extclk, &is->extclk.serial);
    is->audio_clock = NaN();
    is->audio_clock_serial = -1;
    is->audio_pitch = FAudioPitch.load();
    is->av_sync_type = int(Fav_sync_type.load());
    double speed = FPlaybackSpeed;
    // Set straight into the clocks: they have no time yet, so there is nothing to keep when the
    // speed changes.
    is->vidclk.speed = speed;
    is->audclk.speed = speed;
    is->extclk.speed = speed;
    is->wait_for_stream_opened = AWait ? 1 : 0;
    is->open_in_caller_thread = FOpenInCallerThread ? 1 : 0;

    // The file is opened before the thread exists. The thread then finds open_in_caller_thread set
    // and begins with reading.
    if (FOpenInCallerThread) {
        int ret = open_input(is);
        if (ret < 0) {
            read_thread_end(is, ret, nullptr, false);
            // The failure thread frees the state just when nobody waits; with AWait it is this
            // function's task.
            if (AWait) stream_free(is);
            return false;
        }
    }
    is->read_tid.reset(new plat::TAnonymousThread([is] { ReadThreadEntry(is); }));
    try {
        is->read_tid->Start();
    } catch (const std::exception& e) {
        FFLogWorker.Log(this, TLogLevel::llFatal, plat::FormatC("SDL_CreateThread(): %s", e.what()));
        is->read_tid.reset();
        stream_free(is);
        return false;
    }
    // Lets the thread run on: read_tid is stored by now, and stream_close can wait for it even if
    // the thread ends at once.
    is->read_start_gate.SetEvent();
    if (!AWait) return true;
    // FileOpened is 0 while the open runs, 1 after success, -1 after failure and -2 when the
    // failure has been handled. Messages are served meanwhile, since the read thread may call into
    // the main thread.
    while (is->FileOpened == 0) {
        if (plat::IsMainThread()) PumpMessages();
        plat::Sleep(1);
    }
    if (is->FileOpened == 1) {
        // In this mode the opener publishes the state; otherwise open_input does so on the read
        // thread.
        FVideoState = is;
        return true;
    }
    // Waits for -2, so that the read thread has begun the failure notice before the state is
    // freed.
    while (is->FileOpened == -1) {
        if (plat::IsMainThread()) PumpMessages();
        plat::Sleep(1);
    }
    stream_free(is);
    return false;
}

// Opens the input, finds its streams, picks one of each kind and opens their decoders. Returns 0
// on success; on failure the state keeps what was made so far, and stream_close releases it.
int TFFBasePlayer::open_input(TVideoState* is) {
    int st_index[AVMEDIA_TYPE_NB];
    // -1 stands for no wish; the choice is left to FFmpeg.
    std::fill(std::begin(st_index), std::end(st_index), -1);
    is->eof = 0;
    ffh::FormatContextPtr alloc(ff::avformat_alloc_context());
    if (!alloc) {
        FFLogWorker.Log(this, TLogLevel::llFatal, "Could not allocate context.");
        return AVERROR(ENOMEM);
    }
    // The program's own formats use another class for the context, and its option defaults have to
    // be set again after the exchange.
    if (Fis_custom_format) {
        alloc->av_class = CustomFormatContextClass();
        ff::av_opt_set_defaults(alloc.get());
    }
    // Set before the open, so that a connection that does not answer can be broken off by Stop or
    // the time-out.
    alloc->interrupt_callback.callback = &TFFBasePlayer::decode_interrupt_cb;
    alloc->interrupt_callback.opaque = this;
    // URLs of the program's own protocols ("eventstream:<id>") are served
    // here, as the decoder component and the engine do.
    {
        AVIOContext* pb = nullptr;
        const int r = OpenAddedURL(is->filenamea, AVIO_FLAG_READ, &pb);
        if (r < 0) {
            ReportError(FileErrorText(is->filenamew, r), true);
            return -1;
        }
        // The state owns the I/O object; FFmpeg does not close one that was handed to it.
        is->added_io.reset(pb);
        if (pb) alloc->pb = pb;
    }
    // A local name that is not a regular file (a FIFO, a directory, a device
    // read as a file) is refused, as the decoder component does: FFmpeg's open
    // of a FIFO waits for a writer where neither the read time-out nor Stop
    // reach it. Network addresses, the program's own URLs and formats that
    // open their input themselves (capture devices) pass.
    if (!is->added_io && std::strstr(is->filenamea, "://") == nullptr &&
        !(is->iformat && (is->iformat->flags & AVFMT_NOFILE))) {
        const char* local = is->filenamea;
        if (std::strncmp(local, "file:", 5) == 0) local += 5;
        struct stat sb {};
        if (::stat(local, &sb) == 0 && !S_ISREG(sb.st_mode)) {
            ReportError(plat::FormatC("%s: not a regular file", is->filenamew.c_str()), true);
            return -1;
        }
    }
    AVFormatContext* ic = alloc.release(); // avformat_open_input frees it on failure
    AVDictionary*& format_opts = FOptions->def_opts.format_opts;
    bool scan_all_pmts_set = false;
    // Makes the reader of transport streams look at each programme table, unless the user has said
    // otherwise. It is taken out again below, so that it does not count as an option nobody
    // understood.
    if (!ff::av_dict_get(format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
        ff::av_dict_set(&format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
        scan_all_pmts_set = true;
    }
    // The start time of the blocking call, which decode_interrupt_cb measures the time-out from.
    // It is renewed before each such step.
    FLastRead = ff::av_gettime_relative();
    int err = ff::avformat_open_input(&ic, is->filenamea, is->iformat, &format_opts);
    if (scan_all_pmts_set) ff::av_dict_set(&format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    if (err < 0) {
        // A failed open has freed the context and cleared ic.
        ReportError(FileErrorText(is->filenamew, err), true);
        return -1;
    }
    is->ic = ic;
    if (is->abort_request) return -1;
    // Options that belong to the codecs are no mistake here. Others left over are reported, but
    // the file opens all the same.
    remove_avoptions(&format_opts, FOptions->def_opts.codec_opts);
    if (int r = check_avoptions(format_opts); r < 0) ReportError(ErrorCodeText(r), false);
    FAVFormatContext = ic;
    if (Fgenpts) ic->flags |= AVFMT_FLAG_GENPTS;

    if (Ffind_stream_info) {
        FLastRead = ff::av_gettime_relative();
        AVDictionary** stream_opts = nullptr;
        err = setup_find_stream_info_opts(ic, FOptions->def_opts.codec_opts, &stream_opts);
        if (err < 0) {
            ff::av_log(nullptr, AV_LOG_ERROR, "Error setting up avformat_find_stream_info() options\n");
            return err;
        }
        // One set of options for each stream found so far; the number is noted because FFmpeg may
        // find more streams during the analysis.
        ffh::DictArray opts(stream_opts, ic->nb_streams);
        if (!is->abort_request && OnBeforeFindStreamInfo) {
            auto call = [this, ic] { OnBeforeFindStreamInfo(this, ic); };
            // The handler may touch the context, so this thread waits for it in either case and
            // goes on afterwards.
            if (FTriggerEventInMainThread)
                RunInMainThread(call, &FMainThreadSwitch);
            else
                call();
        }
        if (!is->abort_request) {
            FLastRead = ff::av_gettime_relative();
            err = ff::avformat_find_stream_info(ic, opts.get());
        }
        FLastRead = kNoRead;
        opts.reset();
        if (is->abort_request) return -1;
        if (err < 0) {
            ReportError(plat::FormatC("%s: could not find codec parameters", is->filenamew.c_str()), true);
            return -1;
        }
    }
    // The analysis may have read to the end of a short file. The marks are cleared, or the first
    // real read would seem to be at the end.
    if (ic->pb) ic->pb->eof_reached = 0, ic->pb->error = 0;
    // The automatic choice: bytes are used for formats whose timestamps may jump and which permit
    // it, with ogg left out.
    if (Fseek_by_bytes < 0)
        Fseek_by_bytes = !!(ic->iformat->flags & AVFMT_TS_DISCONT) && !(ic->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
                         std::strcmp("ogg", ic->iformat->name) != 0;
    // How large a step in time may be before it counts as a jump: 10 s for formats with jumping
    // timestamps, an hour for the others.
    is->max_frame_duration =
        Fmax_frame_duration > 0 ? Fmax_frame_duration : ((ic->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0);
    is->IsImage2 = std::strcmp(ic->iformat->name, "image2") == 0;
    is->IsDevice = !std::strcmp(ic->iformat->name, "vfwcap") || !std::strcmp(ic->iformat->name, "vfwcapture") ||
                   !std::strcmp(ic->iformat->name, "dshow");
    if (ic->start_time != AV_NOPTS_VALUE) is->StartTime = ic->start_time;
    is->FileDuration = ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration;

    if (const int64_t start = FStartTime; start != AV_NOPTS_VALUE) {
        int64_t timestamp = start;
        // The start position counts from the beginning of the file, the seek from the file's own
        // time: 5 s in a file that begins at 1.4 s means 6.4 s.
        if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
        FLastRead = ff::av_gettime_relative();
        int r = ff::avformat_seek_file(ic, -1, INT64_MIN, timestamp, INT64_MAX, 0);
        FLastRead = kNoRead;
        // A failed seek is no reason to refuse the file; it plays from its beginning.
        if (r < 0)
            FFLogWorker.Log(this, TLogLevel::llWarning,
                            plat::FormatC("%s: could not seek to position %0.3f", is->filenamew.c_str(),
                                          double(timestamp) / AV_TIME_BASE));
    }
    is->realtime = is_realtime(ic);
    ff::av_dump_format(ic, 0, is->filenamea, 0);

    for (unsigned i = 0; i < ic->nb_streams; i++) {
        AVStream* st = ic->streams[i];
        AVMediaType type = st->codecpar->codec_type;
        st->discard = AVDISCARD_ALL;
        // The first stream that fits the wish is taken. The list of wishes is shifted by one,
        // because FFmpeg's unknown type has the number -1.
        if (type >= 0 && Fwanted_stream_spec[type + 1] && st_index[type] == -1)
            if (ff::avformat_match_stream_specifier(ic, st, Fwanted_stream_spec[type + 1]) > 0) st_index[type] = int(i);
    }
    for (int i = 0; i < AVMEDIA_TYPE_NB; i++) {
        if (Fwanted_stream_spec[i + 1] && st_index[i] == -1) {
            const char* tn = ff::av_get_media_type_string(AVMediaType(i));
            FFLogWorker.Log(this, TLogLevel::llError,
                            plat::FormatC("Stream specifier %s does not match any %s stream",
                                          Fwanted_stream_spec[i + 1], tn ? tn : "?"));
            // No stream has this number, so the search below finds none. With -1 it would quietly
            // take another stream than the one asked for.
            st_index[i] = INT_MAX;
        }
    }
    if (!Fvideo_disable)
        st_index[AVMEDIA_TYPE_VIDEO] =
            ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, st_index[AVMEDIA_TYPE_VIDEO], -1, nullptr, 0);
    // The video stream is given as the related one, so that the sound of the same programme is
    // preferred.
    if (!Faudio_disable)
        st_index[AVMEDIA_TYPE_AUDIO] = ff::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, st_index[AVMEDIA_TYPE_AUDIO],
                                                               st_index[AVMEDIA_TYPE_VIDEO], nullptr, 0);
    if (!Fvideo_disable && !Fsubtitle_disable)
        st_index[AVMEDIA_TYPE_SUBTITLE] = ff::av_find_best_stream(
            ic, AVMEDIA_TYPE_SUBTITLE, st_index[AVMEDIA_TYPE_SUBTITLE],
            st_index[AVMEDIA_TYPE_AUDIO] >= 0 ? st_index[AVMEDIA_TYPE_AUDIO] : st_index[AVMEDIA_TYPE_VIDEO], nullptr,
            0);

    is->show_mode = int(FShowMode.load());
    if (st_index[AVMEDIA_TYPE_VIDEO] >= 0) {
        AVStream* st = ic->streams[st_index[AVMEDIA_TYPE_VIDEO]];
        // The size wished for the window needs a picture size; a width of 0 means that it is not
        // known yet.
        if (st->codecpar->width)
            set_default_window_size(st->codecpar->width, st->codecpar->height,
                                    ff::av_guess_sample_aspect_ratio(ic, st, nullptr));
    }
    if (st_index[AVMEDIA_TYPE_AUDIO] >= 0) stream_component_open(is, st_index[AVMEDIA_TYPE_AUDIO]);
    int ret = -1;
    if (st_index[AVMEDIA_TYPE_VIDEO] >= 0) ret = stream_component_open(is, st_index[AVMEDIA_TYPE_VIDEO]);
    // The automatic mode shows pictures if the video stream could be opened, and otherwise the
    // waves of the sound.
    if (is->show_mode == SHOW_MODE_AUTO) is->show_mode = ret >= 0 ? SHOW_MODE_VIDEO : SHOW_MODE_WAVES;
    if (st_index[AVMEDIA_TYPE_SUBTITLE] >= 0) stream_component_open(is, st_index[AVMEDIA_TYPE_SUBTITLE]);

    // One of the two is enough to play. A failed decoder has been reported by then, so the message
    // here explains the file as a whole.
    if (is->video_stream < 0 && is->audio_stream < 0) {
        std::string msg;
        if (Faudio_disable && (Fvideo_disable || Fdisplay_disable))
            msg = "There is not any stream to play while audio and video/display disabled at the same time.";
        else if (Faudio_disable)
            msg = "There is no video stream to play while audio disabled.";
        else if (Fdisplay_disable)
            msg = "There is no audio stream to play while display disabled.";
        else if (Fvideo_disable)
            msg = "There is no audio stream to play while video disabled.";
        else
            msg = plat::FormatC("Failed to open file \"%s\" or configure filtergraph", is->filenamew.c_str());
        SetLastErrMsg(msg);
        FFLogWorker.Log(this, TLogLevel::llFatal, msg);
        return -1;
    }
    // A live sender does not wait, so reading is not held back when the queues are full.
    if (Finfinite_buffer < 0 && is->realtime) Finfinite_buffer = 1;
    FPictEvent.SetEvent();
    // The mark comes first: from here on read_thread_end no longer treats an error as a failed
    // open.
    is->FileOpened = 1;
    if (!is->wait_for_stream_opened) {
        FVideoState = is;
        StartPlayback();
    }
    return 0;
}

void TFFBasePlayer::read_thread_end(TVideoState* is, int ret, AVFormatContext*, bool inThread) {
    int expected = 0;
    // Turns 0 into -1 when the file did not get as far as being open. After success the value
    // stays 1, and the failure part below is passed over.
    if (is->FileOpened != 1) is->FileOpened.compare_exchange_strong(expected, -1);
    FLastRead = kNoRead;
    if (is->ic) {
        // The input lives on until stream_close; it must not call back into the player for a read
        // that is over.
        is->ic->interrupt_callback.callback = nullptr;
        is->ic->interrupt_callback.opaque = nullptr;
    }
    TVideoState* cb = is;
    // Cleared just if it still names this file, since a newer open may have stored its own.
    FVideoStateCB.compare_exchange_strong(cb, nullptr);
    {
        std::lock_guard<std::mutex> g(FDecoderLock);
        // Set under the same lock as StartPlayback's question, so the decoder component does not
        // get an input that is about to be closed.
        is->input_released = true;
        if (FDecoder) FDecoder->SetFileHandle(nullptr);
    }
    FAVFormatContext = nullptr;
    if (ret != 0) {
        // Ended by an error: the play thread is asked to close the file. A normal end of this
        // thread comes from a stop, which does that itself.
        PostQuitEvent(is);
        plat::Sleep(1);
    }
    (void)inThread;
    if (is->FileOpened == -1) {
        is->FileOpened = -2;
        std::lock_guard<std::mutex> g(FThreadLock);
        if (FFailThread) FFailThread->WaitFor();
        int wait = is->wait_for_stream_opened;
        // A thread of its own, because freeing the state waits for the read thread, and the read
        // thread cannot wait for itself.
        FFailThread.reset(new plat::TAnonymousThread([this, is, wait] { FailThreadExecute(is, wait); }));
        FFailThread->Start();
    }
}

// Reads packets and deals them out to the queues, and carries out the requests other threads leave
// in the state: pause, seek, flush and cover picture. At the end of the file it stays alive, so
// that a seek back can follow.
int TFFBasePlayer::read_thread(TVideoState* is) {
    int ret = 0;
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    if (!pkt) {
        FFLogWorker.Log(this, TLogLevel::llFatal, "Could not allocate packet.");
        ret = AVERROR(ENOMEM);
    }
    if (ret == 0 && !is->open_in_caller_thread) {
        int r = open_input(is);
        if (r < 0) ret = r;
    }
    if (ret < 0) {
        read_thread_end(is, ret, nullptr, true);
        return ret;
    }
    AVFormatContext* ic = is->ic;
    auto wait_a_bit = [is] {
        std::unique_lock<std::mutex> l(is->wait_mutex);
        // Ten milliseconds at most: a decoder with an empty queue or a seek request ends the sleep
        // earlier.
        is->continue_read_thread.wait_for(l, std::chrono::milliseconds(10));
    };

    while (!is->abort_request) {
        // The input is told of a change in the pause once; network protocols can stop the sender.
        // The answer is kept for stream_toggle_pause.
        if (is->paused != is->last_paused) {
            is->last_paused = is->paused;
            FLastRead = ff::av_gettime_relative();
            if (is->paused)
                is->read_pause_return = ff::av_read_pause(ic);
            else
                ff::av_read_play(ic);
            FLastRead = kNoRead;
        }
        // While paused these protocols send nothing, and a read would just run into the time-out.
        if (is->paused &&
            (!std::strcmp(ic->iformat->name, "rtsp") || (ic->pb && !std::strncmp(is->filenamea, "mmsh:", 5)))) {
            plat::Sleep(10);
            continue;
        }
        if (is->seek_req) {
            int64_t seek_target = is->seek_pos;
            int64_t rel = is->seek_rel;
            // Keeps a step forwards from landing behind its start. From 10 s, 5 s ahead: the
            // target is 15000000, the least place 10000002. A step back of 5 s gets 9999998 as its
            // highest place; rel = 0 leaves both sides open.
            int64_t seek_min = rel > 0 ? seek_target - rel + 2 : INT64_MIN;
            int64_t seek_max = rel < 0 ? seek_target - rel - 2 : INT64_MAX;
            int flags = is->seek_flags;
            FLastRead = ff::av_gettime_relative();
            int r = ff::avformat_seek_file(is->ic, -1, seek_min, seek_target, seek_max, flags);
            if (r < 0) {
                FLastRead = ff::av_gettime_relative();
                // The second try searches in the other direction, which finds a key frame when
                // none lies on the first side.
                r = ff::avformat_seek_file(is->ic, -1, seek_min, seek_target, seek_max, flags ^ AVSEEK_FLAG_BACKWARD);
            }
            FLastRead = kNoRead;
            if (r < 0) {
                ReportError(plat::FormatC("%s: error while seeking", is->filenamew.c_str()), false);
                is->seek_paused = 0;
                // The seek failed and no new picture will come, so a caller waiting for it is
                // released.
                if (is->video_stream >= 0) FPictEvent.SetEvent();
            } else {
                // Marks the audio clock as telling nothing yet; UpdatePosition reports no audio
                // position until samples of the new place have been decoded.
                is->audio_frame_available = -1;
                if (is->audio_stream >= 0) packet_queue_flush(&is->audioq);
                if (is->subtitle_stream >= 0) packet_queue_flush(&is->subtitleq);
                if (is->video_stream >= 0) {
                    // Cleared before the flush. The other way round, the decoder could see the new
                    // serial at once and have its mark wiped out again.
                    is->seek_flushed = 0;
                    packet_queue_flush(&is->videoq);
                    // A caller waiting for the seek now waits for a picture of the new place.
                    FPictEvent.ResetEvent();
                }
                if (flags & AVSEEK_FLAG_BYTE) {
                    // A byte position says nothing about the time, so the external clock has none
                    // until a stream sets it.
                    set_clock(&is->extclk, NaN(), 0);
                } else {
                    set_clock(&is->extclk, seek_target / double(AV_TIME_BASE), 0);
                    // The time is the target's until a picture or samples of
                    // it are shown (a paused player may show none at once).
                    FCurrentPTS = seek_target - is->StartOffset();
                }
                // The queues have just been emptied, which does what a waiting flush request asks
                // for as well.
                is->flush_req = 0;
            }
            is->IOEOFLog = 0;
            is->IOERRLog = 0;
            // After a seek the end of the file can be reached and reported again.
            is->EndEventDone = 0;
            is->seek_done = 1;
            is->pictq_total_size = 0;
            FSeekEvent.SetEvent();
            if (is->video_stream < 0) FSeeking = false;
            // Cleared near the end, after the queues were flushed. Until then stream_seek turns
            // down further seeks, and UpdatePosition reports nothing.
            is->seek_req = 0;
            // The flush has removed the cover picture from the queue too, so it is queued anew.
            is->queue_attachments_req = 1;
            is->eof = 0;
        } else if (is->flush_req) {
            is->audio_frame_available = -1;
            if (is->audio_stream >= 0) packet_queue_flush(&is->audioq);
            if (is->subtitle_stream >= 0) packet_queue_flush(&is->subtitleq);
            if (is->video_stream >= 0) {
                is->seek_flushed = 0;
                packet_queue_flush(&is->videoq);
                FPictEvent.ResetEvent();
            }
            // No position is known after a flush: the external clock has none.
            set_clock(&is->extclk, NaN(), 0);
            is->flush_req = 0;
            is->seek_done = 1;
        }
        if (is->queue_attachments_req) {
            AVStream* vst = is->video_st;
            if (vst && (vst->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                // The packet shares the data of the stream's picture. The empty packet after it
                // makes the decoder give the picture out at once.
                if ((ret = ff::av_packet_ref(pkt.get(), &vst->attached_pic)) < 0) break;
                packet_queue_put(&is->videoq, pkt.get());
                packet_queue_put_nullpacket(&is->videoq, pkt.get(), is->video_stream);
            }
            is->queue_attachments_req = 0;
        }
        // Reading pauses when the queues together pass the limit or each stream has enough. An
        // unlimited buffer, set by option or for live sources, switches this off.
        if (Finfinite_buffer < 1 &&
            (is->audioq.size + is->videoq.size + is->subtitleq.size > MAX_QUEUE_SIZE ||
             (stream_has_enough_packets(is->audio_st, is->audio_stream, &is->audioq) &&
              stream_has_enough_packets(is->video_st, is->video_stream, &is->videoq) &&
              stream_has_enough_packets(is->subtitle_st, is->subtitle_stream, &is->subtitleq)))) {
            wait_a_bit();
            continue;
        }
        // The end of playback, not of reading: each decoder has finished the current serial, and
        // the frame queues are empty. EndEventDone keeps it from being announced again in the next
        // pass.
        if (!is->paused && !is->IsDevice && !is->EndEventDone &&
            (!is->audio_st ||
             (is->auddec.finished == is->audioq.serial && frame_queue_nb_remaining(&is->sampq) == 0)) &&
            (!is->video_st ||
             (is->viddec.finished == is->videoq.serial && frame_queue_nb_remaining(&is->pictq) == 0))) {
            is->EndEventDone = 1;
            SetPlayState(TPlayState::psEnd);
            // In this mode DoPlayEnd would just set the state that has been set one line above.
            if (FRepeatType != TRepeatType::rtEnd) DoPlayEnd();
        }
        // WaitForStop looks at this mark: a thread inside a read may take a while to answer a
        // stop.
        is->Reading = 1;
        FLastRead = ff::av_gettime_relative();
        int r = ff::av_read_frame(ic, pkt.get());
        FLastRead = kNoRead;
        is->Reading = 0;
        if (is->abort_request) {
            // The packet is of no use to a file that is closing and is released before the loop
            // ends.
            if (r >= 0) ff::av_packet_unref(pkt.get());
            break;
        }
        if (r < 0) {
            // No further picture may come, so a seek waiting for one goes on.
            if (is->video_stream >= 0) FPictEvent.SetEvent();
            if (r == AVERROR_EXIT || (ic->pb && ic->pb->error == AVERROR_EXIT)) {
                // Interrupted (read time-out, cancel): the input cannot be read
                // on, even when the demuxer reports it as its end.
                FFLogWorker.Log(this, TLogLevel::llError,
                                FileErrorText("error while reading file " + is->filenamew, AVERROR_EXIT));
                ret = AVERROR_EXIT;
                break;
            }
            bool eof_handling = false;
            // A broken pipe is treated as the end of the data, since the sender has closed it.
            if (r == AVERROR_EOF || r == AVERROR(EPIPE)) {
                eof_handling = true;
            } else if (r == AVERROR(EAGAIN) || (ic->pb && ic->pb->error == AVERROR(EAGAIN))) {
                // Nothing there at the moment: the error marks are cleared, and the read is tried
                // again after a short wait.
                plat::Sleep(1);
                if (ic->pb) ic->pb->eof_reached = 0, ic->pb->error = 0;
            } else if (ic->pb && ff::avio_feof(ic->pb)) {
                // The demuxer gave another error, but the input is at its end. The setting decides
                // whether that is the end of the file or a place to read on from, as with a file
                // that is still growing.
                if (FCheckIOEOF)
                    eof_handling = true;
                else
                    ic->pb->eof_reached = 0, ic->pb->error = 0;
            } else {
                // Logged once until the next seek, because the same error returns with each try.
                if (!is->IsImage2 && !is->IOERRLog) {
                    is->IOERRLog = 1;
                    FFLogWorker.Log(this, TLogLevel::llError,
                                    FileErrorText("error while reading file " + is->filenamew, r));
                }
                if (r == -1 && FNegativeOneAsEOF) eof_handling = true;
            }
            if (eof_handling) {
                // The empty packets go out once for each end; a packet read later or a seek clears
                // the mark.
                if (!is->eof) {
                    if (is->video_stream >= 0) packet_queue_put_nullpacket(&is->videoq, pkt.get(), is->video_stream);
                    if (is->audio_stream >= 0) packet_queue_put_nullpacket(&is->audioq, pkt.get(), is->audio_stream);
                    if (is->subtitle_stream >= 0)
                        packet_queue_put_nullpacket(&is->subtitleq, pkt.get(), is->subtitle_stream);
                    is->eof = 1;
                }
                if (is->audio_stream >= 0 && is->audioq.nb_packets == 0) {
                    {
                        std::lock_guard<std::mutex> g(is->audioq.mutex);
                        // With no packet left, the sound callback is told not to wait for more
                        // frames. The signal after it wakes one that is waiting already.
                        is->audioq.eof = 1;
                    }
                    frame_queue_signal(&is->sampq);
                }
                if (!is->IsImage2 && !is->IOEOFLog) {
                    is->IOEOFLog = 1;
                    FFLogWorker.Log(this, TLogLevel::llInfo,
                                    plat::FormatC("reach end of file: %s", is->filenamew.c_str()));
                }
                if (ic->pb) ic->pb->error = 0;
            }
            // What remains here is an error of the input itself. It ends playback or is cleared
            // for another try, as the setting says.
            if (ic->pb && ic->pb->error) {
                if (FCheckIOERR) {
                    // A broken input ends playback, reported as an error.
                    ret = ic->pb->error;
                    break;
                }
                ic->pb->eof_reached = 0, ic->pb->error = 0;
            }
            // Tries again after the pause. At the end of a file the thread goes round here until a
            // seek or a stop comes.
            wait_a_bit();
            continue;
        }
        is->eof = 0;
        if (pkt->stream_index == is->audio_stream) {
            // The queue takes over the data, also when it refuses the packet, so pkt is blank for
            // the next read.
            packet_queue_put(&is->audioq, pkt.get());
        } else if (pkt->stream_index == is->video_stream && is->video_st &&
                   !(is->video_st.load()->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            packet_queue_put(&is->videoq, pkt.get());
        } else if (pkt->stream_index == is->subtitle_stream) {
            packet_queue_put(&is->subtitleq, pkt.get());
        } else {
            // Packets of streams that are not playing, and cover pictures met among the packets,
            // are released.
            ff::av_packet_unref(pkt.get());
        }
    }
    if (ret < 0 && !is->abort_request) {
        // The read loop ended on an error: report it and release the waiters
        // (a waiting seek, the display), so the file does not play on for ever.
        std::string text = FileErrorText("error while reading file " + is->filenamew, ret);
        SetLastErrMsg(text);
        DoError(TErrorType::errUnknow, text);
        FSeekEvent.SetEvent();
        FPictEvent.SetEvent();
    }
    // A player paused in the middle of a seek would otherwise keep refreshing for a picture that
    // cannot come.
    is->seek_paused = 0;
    read_thread_end(is, ret, nullptr, true);
    return ret;
}

// Exchanges the playing stream of one type. The callers hold the data lock. For subtitles -1 means
// off, both as the present and as the new stream.
bool TFFBasePlayer::stream_switch_channel(TVideoState* is, int codec_type, int stream_index) {
    int current;
    if (codec_type == AVMEDIA_TYPE_VIDEO)
        current = is->video_stream;
    else if (codec_type == AVMEDIA_TYPE_AUDIO)
        current = is->audio_stream;
    else if (codec_type == AVMEDIA_TYPE_SUBTITLE)
        current = is->subtitle_stream;
    else {
        ReportError("the stream type is invalid.", true);
        return false;
    }
    // Sound and picture can be exchanged but not added: there must be a stream of that type
    // already.
    if ((codec_type != AVMEDIA_TYPE_SUBTITLE && current < 0) || (codec_type == AVMEDIA_TYPE_SUBTITLE && current < -1)) {
        ReportError("the current stream is invalid.", true);
        return false;
    }
    AVFormatContext* ic = is->ic;
    bool off = codec_type == AVMEDIA_TYPE_SUBTITLE && stream_index == -1;
    if (!off && (stream_index < 0 || unsigned(stream_index) >= ic->nb_streams)) {
        ReportError("the stream index is invalid.", true);
        return false;
    }
    // Also covers subtitles that are off and are to stay off.
    if (stream_index == current) return true;
    if (!off) {
        AVCodecParameters* par = ic->streams[stream_index]->codecpar;
        if (par->codec_type != codec_type) {
            ReportError("the stream type is not matched.", true);
            return false;
        }
        // Such a stream could not be described to the filters and the device; the check comes
        // before the present stream is given up.
        if (codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)) {
            ReportError("the audio stream is invalid.", true);
            return false;
        }
    }
    // The old stream closes before the new one opens, because both use the same decoder, queues
    // and device. On failure there is none of that type afterwards.
    stream_component_close(is, current);
    if (off) return true;
    if (stream_component_open(is, stream_index) < 0) {
        // Without the new stream there is none of this type: say so.
        std::string e = LastErrMsg();
        ReportError(plat::FormatC("Failed to open stream #%d", stream_index), true);
        return false;
    }
    return true;
}

// Waits in slices of 100 ms, so that it notices when the reason for waiting is gone, and the main
// thread goes on serving messages. The result tells whether the event came.
bool TFFBasePlayer::WaitEventPumping(plat::TEvent& ev, bool (*keepWaiting)(TFFBasePlayer*)) {
    while (!AppTerminating && keepWaiting(this)) {
        if (ev.WaitFor(100) == plat::TWaitResult::wrSignaled) return true;
        if (plat::IsMainThread()) PumpMessages();
    }
    return ev.IsSet();
}

void TFFBasePlayer::stream_seek(TVideoState* is, TSeekFlags flags, bool wait, int64_t rel, int64_t pos) {
    // A seek that is still to be done is not replaced; the newer one is dropped.
    if (is->seek_req) return;
    FSeeking = true;
    // 1 for a paused player: it lets the refresh loop and the sound work until the new place is
    // shown, which sets the value to 2.
    is->seek_paused = is->paused.load();
    is->step = 0;
    is->seek_pos = pos;
    is->seek_rel = rel;
    is->seek_flags = SeekFlagsToAVSeek(flags);
    // Reset before the request is made. The read thread may answer at once, and that answer must
    // not be wiped out.
    FSeekEvent.ResetEvent();
    is->seek_req = 1;
    // After the request: a position read with this count sees the request
    // pending or done (UpdatePosition).
    ++FSeekCount;
    is->continue_read_thread.notify_one();
    // The file had been played to its end; seeking in it makes it play again.
    if (FState == TPlayState::psEnd) SetPlayState(TPlayState::psPlay);
    if (!wait) return;
    // Waits end early when the read thread has gone.
    auto alive = [](TFFBasePlayer* p) {
        TVideoState* s = p->FVideoState;
        return s && !s->read_thread_done;
    };
    // First the file is moved, then the first picture of the new place arrives; without video the
    // first wait is enough.
    WaitEventPumping(FSeekEvent, alive);
    if (is->video_stream >= 0) WaitEventPumping(FPictEvent, alive);
}

void TFFBasePlayer::stream_toggle_pause(TVideoState* is) {
    // A seek under way gets up to a quarter of a second, since it took its copy of the pause flag
    // before this change. After that its waiters are released.
    if (FSeekEvent.WaitFor(250) != plat::TWaitResult::wrSignaled) FSeekEvent.SetEvent();
    if (!is) return;
    if (is->paused) {
        double lu = std::isnan(is->vidclk.pts.load()) ? is->extclk.last_updated.load() : is->vidclk.last_updated.load();
        // Moves the picture timer on by the length of the pause. Otherwise the next pictures would
        // seem late and be rushed or dropped.
        is->frame_timer = is->frame_timer + Now() - lu;
        // If the input can pause by itself, the video clock is read as running before it is set
        // again; if not, it goes on from where it stood.
        if (FCheckReadPause && is->read_pause_return != AVERROR(ENOSYS)) is->vidclk.paused = 0;
        // Gives the clock its present value with a new update time, so that the time of the pause
        // does not count when it runs again.
        set_clock(&is->vidclk, get_clock(&is->vidclk), is->vidclk.serial);
        is->paused = 0;
    } else {
        // Before pausing, an outstanding picture gets a moment to arrive, so that the pause does
        // not freeze an old one.
        if (is->video_stream >= 0 && FPictEvent.WaitFor(250) != plat::TWaitResult::wrSignaled) FPictEvent.SetEvent();
        is->paused = 1;
    }
    // Set again while the flag still has its old value: on pausing this stores the running time,
    // on resuming the one it was stopped at.
    set_clock(&is->extclk, get_clock(&is->extclk), is->extclk.serial);
    is->audclk.paused = is->vidclk.paused = is->extclk.paused = is->paused.load();
}

// ============================================================================
// Threads and the event loop
// ============================================================================

void TFFBasePlayer::StartPlayback() {
    // Marks the open as finished on each way out of this function, also by an exception; DoOpen
    // and Stop wait for that.
    struct ClearTryOpen {
        std::atomic<bool>& f;
        ~ClearTryOpen() { f = false; }
    } clear{FTryOpen};
    if (TVideoState* is = FVideoState.load()) {
        // The read thread may have ended (and the input is about to close):
        // then the decoder component does not get it.
        std::lock_guard<std::mutex> g(FDecoderLock);
        // From here on the decoder component shares the open input; read_thread_end takes it away
        // again.
        if (FDecoder && !is->input_released) FDecoder->SetFileHandle(is->ic);
    }
    if (FTriggerEventInMainThread)
        RunInMainThread([this] { DoFileOpen(); }, &FMainThreadSwitch);
    else
        DoFileOpen();
    std::unique_ptr<plat::TThread> oldPlay;
    {
        std::lock_guard<std::mutex> g(FThreadLock);
        FFFEventThread.reset(); // ended by the open sequence already
        // The thread gets its own object before it starts: reading the
        // member from the thread would race with a stop that moves it out.
        auto self = std::make_shared<plat::TThread*>(nullptr);
        auto* ev = new plat::TAnonymousThread([this, self] { EventThreadExecute(*self); });
        *self = ev;
        // The event thread starts before the play thread, so that the play state has somebody to
        // deliver it.
        FFFEventThread.reset(ev);
        ev->Start();
        oldPlay = std::move(FPlayThread);
    }
    // Waited for without the lock: threads that ask for the play thread meanwhile are not held up.
    if (oldPlay) oldPlay->WaitFor();
    FLooping = false;
    // Left set by the last file; a stop would take the new file as ended before it has begun.
    FStopEvent.ResetEvent();
    plat::TThread* play;
    {
        std::lock_guard<std::mutex> g(FThreadLock);
        FPlayThread.reset(new plat::TAnonymousThread([this] { PlayThreadExecute(); }));
        play = FPlayThread.get();
        play->Start();
    }
    // The loop may never start (the play thread failed first): stop waiting then.
    while (!FLooping && !play->Finished() && !AppTerminating)
        plat::Sleep(1);
    // The first file starts the pump; for later ones this finds it running, or replaces one that
    // has ended.
    StartSDLEventThread();
}

void TFFBasePlayer::PassOpenPauseGate(int AStep) {
    // The decoder may queue the first picture of a file opened paused before
    // the play thread starts (the caller's thread starts it after the open,
    // while the read thread reads on): the pause then still follows psPlay.
    if (FOpenPauseGate.fetch_or(AStep) == (kPlayStarted | kFirstPictureHeld) - AStep) SetPlayState(TPlayState::psPause);
}

// The life of one file from its start to its close. The state psStop goes out after the file has
// been freed, and the stop event at the very end releases WaitForStop.
void TFFBasePlayer::PlayThreadExecute() {
    FStopEvent.ResetEvent();
    try {
        SetPlayState(TPlayState::psPlay);
        PassOpenPauseGate(kPlayStarted);
        event_loop();
    } catch (const std::exception& e) {
        FFLogWorker.Log(this, TLogLevel::llFatal, std::string("PlayThread Exception: ") + e.what());
        try {
            // The loop was left by an exception with the file still open; it is closed here so
            // that no thread goes on playing it.
            do_exit();
        } catch (...) {
            FFLogWorker.Log(this, TLogLevel::llFatal, "PlayThread: the player's exit failed too");
        }
    }
    FLooping = true; // an opener still waiting for the loop goes on
    SetPlayState(TPlayState::psStop);
    SDLThreadCleanup();
    FStopEvent.SetEvent();
}

// Handles the player's events one by one, and draws in between inside refresh_loop_wait_event. It
// ends when the state is gone, on a quit event or when the program ends.
void TFFBasePlayer::event_loop() {
    FLooping = true;
    while (!AppTerminating) {
        SDL_Event event;
        if (!refresh_loop_wait_event(event)) {
            // No event: the state is gone or the program ends.
            if (!FVideoState.load() || AppTerminating) break;
            continue;
        }
        if (!FVideoState.load()) break;
        if (!TryLockData(plat::INFINITE)) break;
        // Gives the data lock back on each way out of a pass, the return after a quit included.
        struct Unlock {
            TFFBasePlayer* p;
            ~Unlock() { p->UnlockData(); }
        } unlock{this};
        // Taken anew under the lock; another thread may have closed the file between the first
        // look and the lock.
        TVideoState* cur = FVideoState;
        if (!cur) {
            do_exit();
            break;
        }
        switch (event.type) {
        case SDL_QUIT:
        case FF_QUIT_EVENT:
            // Closes under the data lock, so that a setter running in WithOpenState finishes first
            // and later ones find no file.
            do_exit();
            return;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_RESIZED) {
                Fscreen_width = cur->width = event.window.data1;
                Fscreen_height = cur->height = event.window.data2;
                // The texture of the wave display has the old window's size and is made again when
                // it is next drawn.
                if (cur->vis_texture && ff::SDL_DestroyTexture) {
                    ff::SDL_DestroyTexture(cur->vis_texture);
                    cur->vis_texture = nullptr;
                }
                cur->force_refresh = 1;
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                cur->force_refresh = 1;
            }
            break;
        case SDL_USEREVENT:
            // Serves a decoding thread that needs a picture buffer made on this thread.
            alloc_picture(cur);
            break;
        case FF_ASPECT_EVENT:
        case FF_REDRAW_EVENT:
            cur->force_refresh = 1;
            break;
        default:
            break;
        }
        if (!FVideoState.load()) break;
    }
}

// True with an event. False when the file is gone, the program ends or the lock cannot be had.
// While no event waits, it shows pictures at their times.
bool TFFBasePlayer::refresh_loop_wait_event(SDL_Event& event) {
    double remaining_time = 0.0;
    while (!AppTerminating) {
        // Events go before drawing, so a quit does not have to wait for the next picture.
        if (FEventQueue->Popup(event)) return true;
        if (remaining_time > 0.0) ff::av_usleep(unsigned(std::lround(remaining_time * 1000000.0)));
        // The longest sleep until the next look; video_refresh gets it by reference and can
        // shorten it to meet the time of a picture.
        remaining_time = REFRESH_RATE;
        TVideoState* is = FVideoState;
        if (!is) return false;
        // A paused player has nothing to draw, except when a redraw is asked for or a seek or a
        // paused opening still waits for its picture.
        if (!is->paused || is->force_refresh || is->seek_paused || is->open_paused) {
            if (!TryLockData(plat::INFINITE)) return false;
            if (TVideoState* cur = FVideoState) video_refresh(cur, remaining_time);
            UnlockData();
        }
    }
    return false;
}

// Delivers positions and states to the user's handlers, so that a slow handler does not hold up
// playback. It ends with the stop of the file.
void TFFBasePlayer::EventThreadExecute(plat::TThread* self) {
    bool stopDelivered = false;
    auto deliverState = [this](TPlayState s) {
        FEventState = s;
        // The message is sent and waited for, so that one state is handled before the next
        // replaces FEventState. Positions are just posted, and there the latest value is enough.
        if (FUseWindowsMessages && FMsgHWND)
            plat::SendMessage(FMsgHWND, plat::WM_USER + 2, 0, 0);
        else if (FTriggerEventInMainThread)
            RunInMainThread([this] { DoPlayState(); }, &FMainThreadSwitch);
        else
            DoPlayState();
    };
    while (!AppTerminating && !self->Terminated()) {
        TPlayEventItem item = PopPlayEvent();
        if (item.Kind == 1) {
            FEventPTS = item.Value;
            FEventBytes = item.Bytes;
            // Stored after the position; DoPosition compares it with the number of seeks to drop a
            // report that a seek has overtaken.
            FEventSeeks = item.Seeks;
            if (FUseWindowsMessages && FMsgHWND)
                plat::PostMessage(FMsgHWND, plat::WM_USER + 1, 0, 0);
            else if (FTriggerEventInMainThread)
                RunInMainThread([this] { DoPosition(); }, &FMainThreadSwitch);
            else
                DoPosition();
        } else if (item.Kind == 2) {
            TPlayState s = TPlayState(item.Value);
            deliverState(s);
            if (s == TPlayState::psStop) {
                stopDelivered = true;
                // psStop is the last state of a file, so the thread has nothing more to deliver.
                break;
            }
        } else if (item.Kind == 3) {
            break;
        }
        if (item.Kind == 0) {
            // Sleeps in slices of 10 ms, so that it also notices a request to end that does not
            // set the event.
            while (!FPlayEvent.Event.IsSet() && !AppTerminating && !self->Terminated())
                FPlayEvent.Event.WaitFor(10);
        }
    }
    // The thread was ended before the stop reached it; the handler still learns that the file is
    // closed.
    if (!AppTerminating && !stopDelivered && OnState) deliverState(TPlayState::psStop);
}

void TFFBasePlayer::FailThreadExecute(TVideoState* is, int wait) {
    // A waiting opener frees the state itself. Freeing joins the read thread, which is the reason
    // for this thread.
    if (!wait) stream_free(is);
    if (FTriggerEventInMainThread)
        RunInMainThread([this] { DoOpenFailed(); }, &FMainThreadSwitch);
    else
        DoOpenFailed();
}

// Runs on the thread that owns the message window and hands over to the same functions as the
// direct calls.
void TFFBasePlayer::MsgWndProc(plat::TMessage& msg) {
    if (msg.Msg == plat::WM_USER + 1)
        DoPosition();
    else if (msg.Msg == plat::WM_USER + 2)
        DoPlayState();
}

// ============================================================================
// The open sequence, stop and control
// ============================================================================

void TFFBasePlayer::JoinFileThreads() {
    std::unique_ptr<plat::TThread> ev, play, fail;
    {
        std::lock_guard<std::mutex> g(FThreadLock);
        // The threads are taken out of the members under the lock and waited for without it,
        // because a thread that is ending may need the lock itself.
        ev = std::move(FFFEventThread);
        play = std::move(FPlayThread);
        fail = std::move(FFailThread);
    }
    // The event thread comes last, so that the play thread can still hand over its final state.
    if (fail) fail->WaitFor();
    if (play) play->WaitFor();
    if (ev) {
        ev->Terminate();
        ev->WaitFor();
    }
}

bool TFFBasePlayer::DoOpen(const std::string& AFileName, const std::string& AOptions, bool AWait) {
    return DoOpen(AFileName, 0, AOptions, AWait);
}

// Opens a file: the libraries and options are checked first, then the old file is closed and the
// new one started. False can mean a refused option, with the old file left playing.
bool TFFBasePlayer::DoOpen(const std::string& AFileName, plat::HWND AScreenHandle, const std::string& AOptions,
                           bool AWait) {
    {
        TDirectCallsScope direct(FMainThreadSwitch);
        // An open already under way gets about a second to finish, in steps of one millisecond,
        // while messages are served.
        for (int i = 0; FTryOpen && !AppTerminating && i < 1000; ++i) {
            if (plat::IsMainThread()) PumpMessages();
            plat::Sleep(1);
        }
    }
    if (FTryOpen) {
        ReportError("Current trying open is not completed.", true);
        return false;
    }
    if (!FFLoader().Loaded(kLibDecoder)) {
        ReportError("FFmpeg libraries not loaded.", true);
        return false;
    }
    if (!FFLoader().Loaded(TLibrary::SDL2)) {
        ReportError("SDL2 not loaded.", true);
        return false;
    }
    if (!InitSDL()) {
        DoOpenFailed();
        return false;
    }
    // Comes before the parse, so that each open starts from the defaults and an omitted option
    // does not keep its last value.
    ResetOpenOptions();
    if (!ParseOptions(AOptions)) {
        DoOpenFailed();
        return false;
    }
    if (Faudio_disable && (Fvideo_disable || Fdisplay_disable)) {
        ReportError("Cannot disable audio and video/display at the same time.", true);
        DoOpenFailed();
        return false;
    }
    // Tells ResetState, which the stop runs through, to keep the range and repeat mode that were
    // set for the new file.
    FLoading = true;
    // The previous file is stopped after the checks, so a mistake in the options does not end it.
    Stop(true);
    FLoading = false;
    JoinFileThreads();
    ResetPlayEvents();
    FLastPTS = AV_NOPTS_VALUE;
    FLastPos = -1;
    // Events left from the old file, a quit above all, must not act on the new one.
    FEventQueue->Reset();
    // -ss and -t set the play range of this open.
    if (Fss_opt != AV_NOPTS_VALUE) FStartTime = Fss_opt;
    if (Ft_opt != AV_NOPTS_VALUE) FPlayTime = Ft_opt;
    FOpenPauseGate = 0;
    FTryOpen = true;
    try {
        SetScreenHandle(AScreenHandle);
    } catch (...) {
        // The open has not begun, and without this a later one would wait for it in vain.
        FTryOpen = false;
        throw;
    }
    bool ok = stream_open(AFileName, Ffile_iformat, AWait, FOpenPaused != 0);
    if (!ok) {
        FTryOpen = false;
        return false;
    }
    Finput_filename.Set(AFileName);
    // The caller's thread starts playback when it has waited; otherwise the read thread does so at
    // the end of open_input.
    if (AWait) StartPlayback();
    return true;
}

// Waits until the play thread has closed the file, and closes it from here if that thread does not
// answer. Messages are served meanwhile, for the play thread may need the main thread to finish.
void TFFBasePlayer::WaitForStop() {
    TDirectCallsScope direct(FMainThreadSwitch);
    int passes = 0;
    while (!AppTerminating) {
        if (FStopEvent.WaitFor(10) == plat::TWaitResult::wrSignaled) break;
        if (plat::IsMainThread()) PumpMessages();
        if (!FVideoState.load()) break;
        // Without the lock the play thread is busy, perhaps with closing already; the next pass
        // looks again and this one does not count.
        if (!TryLockData(10)) continue;
        TVideoState* is = FVideoState;
        ++passes;
        // Ask again for the first 10 passes, and up to 20 while the read
        // thread is not blocked inside a read; then close directly.
        bool again = is && (passes <= 10 || !is->Reading) && passes <= 20;
        if (again) {
            PostQuitEvent(is);
            UnlockData();
            continue;
        }
        // The data lock is held here, so the play thread cannot be using the state while it is
        // freed.
        if (is) do_exit();
        UnlockData();
        break;
    }
    if (AppTerminating && FVideoState.load()) do_exit();
    // The read thread (re)places the play thread while it opens the file:
    // look at the member under its lock only.
    auto hasPlayThread = [this] {
        std::lock_guard<std::mutex> g(FThreadLock);
        return bool(FPlayThread);
    };
    // The file is gone, but its play thread may still have to send the last state; it is done when
    // the event is set.
    while (!AppTerminating && hasPlayThread() && FStopEvent.WaitFor(100) != plat::TWaitResult::wrSignaled)
        if (plat::IsMainThread()) PumpMessages();
}

// Ends the open file or an attempt to open one. Without waiting, the close goes on by itself after
// the return; threads of the player use that form.
void TFFBasePlayer::Stop(bool AWaitForStop) {
    if (AWaitForStop && FTryOpen) {
        // An open in progress is cancelled and waited for, also when it has
        // got as far as the state (the read thread is starting playback):
        // a quit posted before the play thread runs would be lost.
        FLastRead = 0;
        if (TVideoState* cb = FVideoStateCB) cb->abort_request = 1;
        TDirectCallsScope direct(FMainThreadSwitch);
        while (FTryOpen && !AppTerminating) {
            if (plat::IsMainThread()) PumpMessages();
            plat::Sleep(1);
        }
    }
    if (TVideoState* is = FVideoState) {
        // The clocks and the input run again before the close, and the toggle also waits briefly
        // for a seek under way.
        if (is->paused) stream_toggle_pause(is);
        is->step = 0;
        PostQuitEvent(is);
        if (AWaitForStop) {
            WaitForStop();
            JoinFileThreads();
        }
        return;
    }
    FLastRead = 0;
    // No file is published, but one may still be opening; its read thread sees the mark and ends.
    if (TVideoState* cb = FVideoStateCB) cb->abort_request = 1;
    // The open's threads end with it.
    if (AWaitForStop) JoinFileThreads();
}

void TFFBasePlayer::Pause() {
    TVideoState* is = FVideoState;
    // Pausing twice has no effect and sends no second state.
    if (!is || is->paused) return;
    stream_toggle_pause(is);
    // An outstanding single step would otherwise set the pause going again after its picture.
    is->step = 0;
    SetPlayState(TPlayState::psPause);
}

void TFFBasePlayer::Resume() {
    TVideoState* is = FVideoState;
    if (!is || !is->paused) return;
    stream_toggle_pause(is);
    is->step = 0;
    SetPlayState(TPlayState::psResume);
}

void TFFBasePlayer::TogglePause() {
    TVideoState* is = FVideoState;
    if (!is) return;
    stream_toggle_pause(is);
    is->step = 0;
    // The flag has been turned over by then, so it tells which of the two states was reached.
    SetPlayState(is->paused ? TPlayState::psPause : TPlayState::psResume);
}

void TFFBasePlayer::Seek(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
    TVideoState* is = FVideoState;
    if (!is || APTS == AV_NOPTS_VALUE) return;
    int64_t pos = APTS;
    // Times of the user count from the beginning of the file. In a file that begins at 1.4 s, 10 s
    // means 11.4 s; byte positions are taken as they are.
    if (!ASeekFlags.Contains(TSeekFlag::sfByte) && is->StartTime != AV_NOPTS_VALUE && is->StartTime != 0)
        pos += is->StartTime;
    // rel = 0 gives the demuxer no limits around the target.
    stream_seek(is, ASeekFlags, AWaitForSeekEnd, 0, pos);
}

namespace {
class TChannelThread final : public plat::TThread {
public:
    explicit TChannelThread(std::function<bool()> fn) : fn_(std::move(fn)) {}
    // The thread uses both members, so it is joined before they go. Result is valid after WaitFor.
    ~TChannelThread() override { WaitFor(); }
    bool Result = false;

protected:
    void Execute() override { Result = fn_(); }

private:
    std::function<bool()> fn_;
};
} // namespace

// The switches run under the data lock, as the close that frees the state
// does (the file may stop by itself meanwhile, at the end of its play range):
// a switch reaches the open file or finds none, never a freed one.
bool TFFBasePlayer::SetAudioStreamIndex(int AIndex) {
    // With no file open nothing has to be changed, and the answer is true.
    bool ok = true;
    WithOpenState([&](TVideoState* is) {
        if (AIndex == is->audio_stream) return;
        // The audio switch runs on a thread of its own, whose SDL data is cleaned up at its end.
        // The data lock stays with the caller, which waits for the result.
        auto t = std::make_unique<TChannelThread>([this, is, AIndex] {
            bool r = stream_switch_channel(is, AVMEDIA_TYPE_AUDIO, AIndex);
            SDLThreadCleanup();
            return r;
        });
        t->Start();
        t->WaitFor();
        ok = t->Result;
    });
    return ok;
}

bool TFFBasePlayer::SetVideoStreamIndex(int AIndex) {
    bool ok = true;
    WithOpenState([&](TVideoState* is) {
        if (AIndex != is->video_stream) ok = stream_switch_channel(is, AVMEDIA_TYPE_VIDEO, AIndex);
    });
    return ok;
}

bool TFFBasePlayer::SetSubtitleStreamIndex(int AIndex) {
    bool ok = true;
    WithOpenState([&](TVideoState* is) {
        if (AIndex != is->subtitle_stream) ok = stream_switch_channel(is, AVMEDIA_TYPE_SUBTITLE, AIndex);
    });
    return ok;
}

// ============================================================================
// Libraries, stepping, relative seeks, filter commands, position
// ============================================================================

bool TFFBasePlayer::AVLibLoaded() const {
    return FFLoader().Loaded(kLibPlayer);
}

// Loads the libraries the player needs and lists the drivers and devices in the log. A missing
// SoundTouch is no failure: speed changes then go through the resampler.
bool TFFBasePlayer::LoadAVLib(const std::string& APath) {
    if (AVLibLoaded()) return true;
    FFLoader().SetLibraryPath(APath);
    if (!FFLoader().Load(kLibPlayer)) {
        ReportError(FFLoader().LastErrMsg(), true);
        return false;
    }
    // Remembers that this player has loaded the libraries, so that UnloadAVLib gives back just
    // what it took, and once.
    FLibLoaded = true;
    if (FFLoader().Load(TLibrary::libSoundTouch))
        FSoundTouchLoaded = true;
    else
        FFLogWorker.Log(this, TLogLevel::llWarning, FFLoader().LastErrMsg());
    SDLLoader().RefreshDrivers();
    auto audio = SDLLoader().AudioDrivers();
    for (size_t i = 0; i < audio.size(); ++i)
        FFLogWorker.Log(this, TLogLevel::llInfo,
                        plat::FormatC("Available audio driver [index %d]: %s", int(i), audio[i].c_str()));
    auto video = SDLLoader().VideoDrivers();
    for (size_t i = 0; i < video.size(); ++i)
        FFLogWorker.Log(this, TLogLevel::llInfo,
                        plat::FormatC("Available video driver [index %d]: %s", int(i), video[i].c_str()));
    const int n = ff::SDL_GetNumRenderDrivers();
    for (int i = 0; i < n; ++i) {
        SDL_RendererInfo info;
        if (ff::SDL_GetRenderDriverInfo(i, &info) == 0)
            FFLogWorker.Log(this, TLogLevel::llInfo,
                            plat::FormatC("Available render driver [index %d]: %s", i, info.name ? info.name : ""));
    }
    return true;
}

void TFFBasePlayer::UnloadAVLib() {
    if (FSoundTouchLoaded.exchange(false)) FFLoader().Unload(TLibrary::libSoundTouch);
    if (FLibLoaded.exchange(false)) FFLoader().Unload(kLibPlayer);
}

void TFFBasePlayer::QuitSDL() {
    SDLLoader().QuitAll();
}

void TFFBasePlayer::StepToNextFrame() {
    TVideoState* is = FVideoState;
    if (!is) return;
    // The marks of a paused opening or seek are cleared, or the refresh would count the stepped
    // picture as theirs.
    is->open_paused = 0;
    is->seek_paused = 0;
    if (is->paused) stream_toggle_pause(is);
    // The player runs until the next picture is shown and stops then. A second call before that
    // finds step at 1 and sends no second state.
    if (is->step.exchange(1) == 0) SetPlayState(TPlayState::psStep);
}

void TFFBasePlayer::ToggleAudioDisplay() {
    TVideoState* is = FVideoState;
    if (!is) return;
    // smVideo, smWaves, smRDFT, smNone, then smVideo again.
    int mode = is->show_mode.load();
    // Steps from 1 to 4 and round again: 4 % 4 + 1 = 1.
    SetShowMode(TShowMode(mode % 4 + 1));
}

void TFFBasePlayer::FlushQueue() {
    if (TVideoState* is = FVideoState) {
        // The read thread empties the queues in its next pass; the call just leaves the request
        // and wakes it.
        is->flush_req = 1;
        is->continue_read_thread.notify_one();
    }
}

void TFFBasePlayer::SeekToRangeStart() {
    const int64_t start = FStartTime;
    // Without a start position the beginning is meant. Searching backwards lets the demuxer take
    // the key frame at or before it.
    if (start == AV_NOPTS_VALUE)
        Seek(int64_t(0), TSeekFlags{TSeekFlag::sfBackward}, false);
    else
        Seek(start, TSeekFlags{}, false);
}

// Seeks by a distance in seconds from the present place, which is taken from the best source at
// hand.
void TFFBasePlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
    TVideoState* is = FVideoState;
    if (!is) return;
    int64_t target, rel;
    if (ASeekFlags.Contains(TSeekFlag::sfByte)) {
        double pos = -1;
        // The place in bytes comes from the shown picture, else from the sound being played, else
        // from where the input is reading, which lies ahead of both.
        if (is->video_stream >= 0) pos = double(frame_queue_last_pos(&is->pictq));
        if (pos < 0 && is->audio_stream >= 0) pos = double(audio_last_pos(is));
        if (pos < 0 && is->ic && is->ic->pb) pos = double(ff::avio_seek(is->ic->pb, 0, SEEK_CUR));
        // Seconds become bytes by the bit rate: 10 s at 1000000 bits a second are 1250000 bytes.
        // Without a bit rate 180000 bytes a second are assumed.
        double incr = is->ic && is->ic->bit_rate ? ADelta * double(is->ic->bit_rate) / 8.0 : ADelta * 180000.0;
        target = std::llround(pos + incr);
        rel = std::llround(incr);
    } else {
        double pos = NaN();
        if (is->video_stream >= 0) pos = get_clock(&is->vidclk);
        if (std::isnan(pos))
            pos = get_master_sync_type(is) == AV_SYNC_AUDIO_MASTER ? get_clock(&is->audclk) : get_clock(&is->extclk);
        // No clock has a time, for instance right after another seek; the target of the last seek
        // stands in, cut to whole seconds.
        if (std::isnan(pos)) pos = double(is->seek_pos / AV_TIME_BASE);
        // The clocks run in the file's own time, so the start time is not added here as it is in
        // the absolute seek.
        target = std::llround(AV_TIME_BASE * (pos + ADelta));
        rel = std::llround(AV_TIME_BASE * ADelta);
    }
    stream_seek(is, ASeekFlags, AWaitForSeekEnd, rel, target);
}

// Sends a command to a running filter graph at once, or queues it for the time pts. False when
// there is no file, no graph or the command fails.
bool TFFBasePlayer::SendFilterCommand(bool video, const std::string& target, const std::string& cmd,
                                      const std::string& arg, int flags, bool queue, double pts) {
    int ret = 0;
    bool have = false;
    char response[4096];
    response[0] = 0;
    WithOpenState([&](TVideoState* is) {
        // The decoding thread holds the graph's lock while it feeds, drains
        // or rebuilds the graph: the command never meets a graph in use.
        std::lock_guard<std::mutex> g(video ? is->vgraph_lock : is->agraph_lock);
        AVFilterGraph* graph = video ? is->vgraph.load() : is->agraph.get();
        if (!graph) return;
        have = true;
        // An empty argument is passed as none.
        const char* a = arg.empty() ? nullptr : arg.c_str();
        if (!queue) {
            FFLogWorker.Log(this, TLogLevel::llVerbose,
                            plat::FormatC("Sending filter command target:%s cmd:%s arg:%s flags:%d", target.c_str(),
                                          cmd.c_str(), arg.c_str(), flags));
            ret = ff::avfilter_graph_send_command(graph, target.c_str(), cmd.c_str(), a, response, sizeof(response),
                                                  flags);
        } else {
            FFLogWorker.Log(this, TLogLevel::llVerbose,
                            plat::FormatC("Queueing filter command target:%s cmd:%s arg:%s time:%f flags:%d",
                                          target.c_str(), cmd.c_str(), arg.c_str(), pts, flags));
            ret = ff::avfilter_graph_queue_command(graph, target.c_str(), cmd.c_str(), a, flags, pts);
        }
    });
    if (!have) {
        ReportError("filter is not available", true);
        return false;
    }
    // The reply is logged when there is one or the command failed; a queued command has no reply
    // yet.
    if (!queue && (ret < 0 || response[0]))
        FFLogWorker.Log(this, TLogLevel::llInfo, plat::FormatC("Command reply: ret:%d response:%s", ret, response));
    if (ret < 0) {
        ReportError(FileErrorText(
                        queue ? "avfilter_graph_queue_command() failed" : "avfilter_graph_send_command() failed", ret),
                    true);
        return false;
    }
    return true;
}

bool TFFBasePlayer::SendVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                           int flags) {
    return SendFilterCommand(true, target, cmd, arg, flags, false, 0);
}
bool TFFBasePlayer::SendAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                           int flags) {
    return SendFilterCommand(false, target, cmd, arg, flags, false, 0);
}
bool TFFBasePlayer::QueueVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                            int flags, double pts) {
    return SendFilterCommand(true, target, cmd, arg, flags, true, pts);
}
bool TFFBasePlayer::QueueAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                            int flags, double pts) {
    return SendFilterCommand(false, target, cmd, arg, flags, true, pts);
}

namespace {
// Adds up the bytes waiting in the given queues, or gives -1 without an open file. Under the data
// lock the queues cannot vanish while they are read.
int QueueBytes(TFFBasePlayer* p, std::initializer_list<TPacketQueue TVideoState::*> queues) {
    int n = -1;
    p->WithOpenState([&](TVideoState* is) {
        n = 0;
        for (auto q : queues)
            n += (is->*q).size;
    });
    return n;
}
} // namespace

int TFFBasePlayer::QueueSize() {
    return QueueBytes(this, {&TVideoState::audioq, &TVideoState::videoq});
}
int TFFBasePlayer::AudioQueueSize() {
    return QueueBytes(this, {&TVideoState::audioq});
}
int TFFBasePlayer::VideoQueueSize() {
    return QueueBytes(this, {&TVideoState::videoq});
}
int TFFBasePlayer::SubtitleQueueuSize() {
    return QueueBytes(this, {&TVideoState::subtitleq});
}

// Goes through the event ring, so that the redraw takes place on the play thread and the caller
// need not hold the data lock.
void TFFBasePlayer::RequestAspectUpdate(TVideoState* is) {
    SDL_Event event;
    std::memset(&event, 0, sizeof(event));
    event.type = FF_ASPECT_EVENT;
    event.user.data1 = is;
    FEventQueue->Push(event);
}

namespace {
// A clock whose serial is not its queue's still tells the place before the
// latest seek, until the first picture or samples after the seek set it.
bool ClockObsolete(const TClock* c) {
    return c->queue_serial && *c->queue_serial != c->serial;
}

bool VideoClockCurrent(TVideoState* is) {
    // A clock can match its queue and still have no time, so both are tested.
    return is->video_st && !ClockObsolete(&is->vidclk) && !std::isnan(get_clock(&is->vidclk));
}

// An obsolete clock gives way to a current one: the video clock, else the
// external clock that a seek sets to its target.
TClock* ReportedClock(TVideoState* is, TClock* clk) {
    // The order matters: a current picture is what the user sees, while the external clock may
    // tell just the target of the seek.
    if (!ClockObsolete(clk)) return clk;
    if (VideoClockCurrent(is)) return &is->vidclk;
    if (!std::isnan(get_clock(&is->extclk))) return &is->extclk;
    return clk;
}
} // namespace

// Works out the position to report from the clock that fits what is seen or heard, and sends it
// when it has moved far enough. It also finds the end of the play range. Single images have no
// position.
void TFFBasePlayer::UpdatePosition(TVideoState* is) {
    if (!is || is->IsImage2) return;
    // Taken before any clock is read (stream_seek counts after its request):
    // a report read before a seek is dropped at delivery, and one read
    // after it sees the request.
    const uint32_t seeks = FSeekCount.load();
    // Until the reading thread has done a requested seek every clock still
    // tells the old place.
    if (is->seek_req) return;
    const bool hasVideo = is->video_st != nullptr, hasAudio = is->audio_st != nullptr;
    const int master = get_master_sync_type(is);
    // The speed went through calculations, so it is compared with 1 within a tiny tolerance.
    const bool externalNotOne = master == AV_SYNC_EXTERNAL_CLOCK && std::fabs(is->extclk.speed.load() - 1.0) > 1e-9;
    // A paused player reports the picture it shows: the audio clock tells
    // what was decoded, which runs on through a paused seek, or nothing new
    // when no audio was decoded after it.
    const bool videoPath = hasVideo && (!hasAudio || (is->paused && VideoClockCurrent(is)) ||
                                        (is->pictq_total_size > 1 && (!FUseAudioPosition || externalNotOne)));
    TClock* clk;
    if (videoPath) {
        clk = &is->vidclk;
        // The video clock has no time yet; the sound stands in unless there is none or video is
        // the master.
        if (std::isnan(get_clock(clk))) clk = (!hasAudio || master == AV_SYNC_VIDEO_MASTER) ? &is->extclk : &is->audclk;
    } else {
        // After a seek the audio clock says nothing until samples of the new place have been
        // decoded, so there is no report till then.
        if (!hasAudio || is->audio_frame_available <= 0) return;
        clk = &is->audclk;
    }
    clk = ReportedClock(is, clk);
    // Read twice: first with the serial test, which gives NaN for a stale clock, then without it.
    // The report can do with the older time, but the end of the range is judged by the first.
    const double first = get_clock(clk);
    clk->check_serial = false;
    const double second = get_clock(clk);
    clk->check_serial = true;
    const int64_t start = is->StartOffset();
    // Microseconds from the beginning of the file: 12.5 s on the clock of a file that begins at
    // 1.4 s gives 11100000.
    int64_t pts = std::isnan(second) ? 0 : std::llround(second * 1000000.0) - start;
    int64_t pos;
    if (videoPath) {
        pos = frame_queue_last_pos(&is->pictq);
        // Each kind of position falls back on the other, so that a file whose pictures carry no
        // byte position still reports one.
        if (pos < 0 && hasAudio) pos = audio_last_pos(is);
    } else {
        const int64_t ad = is->AudioDuration;
        // The sound may be shorter than the file. Once it is over, the duration of the whole file
        // is reported, so that the display reaches its end.
        if (ad > 0 && pts >= ad && pts < is->FileDuration) pts = is->FileDuration;
        pos = audio_last_pos(is);
        if (pos < 0 && hasVideo) pos = frame_queue_last_pos(&is->pictq);
    }
    FCurrentPTS = pts;
    // No frame has told its place, so the reading place of the input is taken; it lies ahead of
    // what is shown.
    if (pos < 0 && is->ic && is->ic->pb) pos = ff::avio_seek(is->ic->pb, 0, SEEK_CUR);
    FCurrentPos = pos;
    int64_t eventPTS = pts;
    if (is->FileDuration > 0 && pts >= is->FileDuration) {
        // The report does not go beyond the duration. Setting the last time to 0 makes the
        // distance to it the whole duration, so the end is reported even if the last report was
        // close.
        eventPTS = is->FileDuration;
        if (eventPTS != FLastPTS) FLastPTS = 0;
    }
    const int64_t lastPTS = FLastPTS, lastPos = FLastPos;
    // The first report after a seek is made: the last one may have been
    // dropped as read before it.
    const bool quiet = lastPTS != AV_NOPTS_VALUE && std::llabs(eventPTS - lastPTS) <= FPositionInterval &&
                       lastPos >= 0 && lastPos == pos && seeks == FLastReportSeeks;
    if (!quiet) {
        FLastPTS = eventPTS;
        FLastPos = pos;
        FLastReportSeeks = seeks;
        if (OnPosition || OnPosition2) PushPlayEvent({1, eventPTS, pos, seeks});
    }
    const int64_t playTime = FPlayTime, startTime = FStartTime;
    if (playTime != AV_NOPTS_VALUE && !std::isnan(first)) {
        // Start 5 s and play time 10 s end at 15 s; without a start the play time counts from the
        // beginning of the file.
        const int64_t end = startTime == AV_NOPTS_VALUE ? playTime : startTime + playTime;
        if (pts >= end) DoPlayEnd();
    }
}

// Lets the user's handler see a picture before it is shown. It gets the frame's own planes, not
// copies, so the pointers are good just during the call.
void TFFBasePlayer::DoFrameHook(AVFrame* frame, int64_t APTS) {
    if (!FFrameHook || !OnFrameHook) return;
    TAVPicture pic{};
    for (int i = 0; i < 3; ++i) {
        pic.data[i] = frame->data[i];
        pic.linesize[i] = frame->linesize[i];
    }
    // An error in the handler is logged, and the picture goes its way.
    try {
        OnFrameHook(this, &pic, frame->format, frame->width, frame->height, APTS);
    } catch (const std::exception& e) {
        FFLogWorker.Log(this, TLogLevel::llError, std::string("Error occurs OnFrameHook: ") + e.what());
    }
}

bool TFFBasePlayer::CurrentFrame(plat::TBitmap*& ABitmap) {
    int64_t pts;
    return CurrentFrame(ABitmap, pts);
}

plat::TBitmap* TFFBasePlayer::CurrentFrame(int64_t& APTS) {
    plat::TBitmap* bmp = nullptr;
    if (!CurrentFrame(bmp, APTS)) {
        // No picture to copy: the player's own bitmap is returned empty, so that an old picture is
        // not taken for the current one.
        bmp = FrameBitmap();
        if (bmp) bmp->SetSize(0, 0);
    }
    return bmp;
}

plat::TBitmap* TFFBasePlayer::CurrentFrame() {
    int64_t pts;
    return CurrentFrame(pts);
}

// Copies the details of the shown picture, so the caller holds no pointer into the queue. With no
// file or picture the result keeps its default values.
TShownFrameInfo TFFBasePlayer::CurrentAVFrame() {
    TShownFrameInfo info;
    WithOpenState([&](TVideoState* is) {
        // rindex_shown is 0 until the first picture has been shown; the slot could be empty before
        // that.
        if (!is->pictq.inited || !is->pictq.rindex_shown) return;
        TFFFrame* vp = frame_queue_peek_last(&is->pictq);
        // The data lock keeps the file, and this one keeps the slot from being released while its
        // fields are copied.
        std::lock_guard<std::mutex> g(vp->lock);
        if (!vp->uploaded || !vp->frame) return;
        const AVFrame* f = vp->frame;
        info.Width = f->width;
        info.Height = f->height;
        info.Format = f->format;
        info.PTS = f->pts;
        info.PktPos = f->pkt_pos;
        info.KeyFrame = f->key_frame;
        info.SampleAspectNum = f->sample_aspect_ratio.num;
        info.SampleAspectDen = f->sample_aspect_ratio.den;
        info.ColorRange = f->color_range;
        info.ColorSpace = f->colorspace;
        for (int i = 0; i < 4; ++i)
            info.Linesize[i] = f->linesize[i];
    });
    return info;
}
