// Private header of the player units (FFBasePlay and the display classes):
// the per-file state, the packet and frame queues, the clocks and the timing
// routines the display uses. It pulls in the FFmpeg and SDL headers through
// engine/FFEntryPoints.h: never include it from a header that windows or
// other subsystems see.
//
// Threads and fields. The queues keep their counters under their own mutex;
// the counters that other threads read without it (queue sizes for the read
// loop's limits, frame counts) are atomic. Clocks and the flags that the read
// thread, the decoder threads, the audio callback, the play thread and the
// caller's thread all touch are atomic (relaxed) as well: a reader may see a
// value from just before or just after a concurrent update, never a torn one.
#pragma once

#include "engine/AddedProtocols.h"
#include "engine/FFHandles.h"
#include "media/FFBasePlay.h"
#include "platform/Threads.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ffplay {

constexpr int MAX_QUEUE_SIZE = 15 * 1024 * 1024;
constexpr int MIN_FRAMES = 25;
constexpr int VIDEO_PICTURE_QUEUE_SIZE = 3;
constexpr int SUBPICTURE_QUEUE_SIZE = 16;
constexpr int SAMPLE_QUEUE_SIZE = 9;
constexpr int FRAME_QUEUE_SIZE = 16;
constexpr int SAMPLE_ARRAY_SIZE = 8 * 65536;

constexpr double AV_SYNC_THRESHOLD_MIN = 0.04;
constexpr double AV_SYNC_THRESHOLD_MAX = 0.1;
constexpr double AV_SYNC_FRAMEDUP_THRESHOLD = 0.1;
constexpr double AV_NOSYNC_THRESHOLD = 10.0;
constexpr int AUDIO_DIFF_AVG_NB = 20;
constexpr int SAMPLE_CORRECTION_PERCENT_MAX = 10;
constexpr int SDL_AUDIO_MIN_BUFFER_SIZE = 512;
constexpr int SDL_AUDIO_MAX_CALLBACKS_PER_SEC = 30;
constexpr double EXTERNAL_CLOCK_SPEED_MIN = 0.900;
constexpr double EXTERNAL_CLOCK_SPEED_MAX = 1.010;
constexpr double EXTERNAL_CLOCK_SPEED_STEP = 0.001;
constexpr int EXTERNAL_CLOCK_MIN_FRAMES = 2;
constexpr int EXTERNAL_CLOCK_MAX_FRAMES = 10;
constexpr double REFRESH_RATE = 0.01;

// Event types of the player's ring.
constexpr uint32_t FF_QUIT_EVENT = SDL_USEREVENT + 2;
constexpr uint32_t FF_ASPECT_EVENT = SDL_USEREVENT + 3;
constexpr uint32_t FF_REDRAW_EVENT = SDL_USEREVENT + 4;

enum _Tav_sync_type : int { AV_SYNC_AUDIO_MASTER, AV_SYNC_VIDEO_MASTER, AV_SYNC_EXTERNAL_CLOCK };
enum _TShowMode : int {
    SHOW_MODE_AUTO,
    SHOW_MODE_VIDEO,
    SHOW_MODE_WAVES,
    SHOW_MODE_RDFT,
    SHOW_MODE_NONE,
    SHOW_MODE_NB
};

inline double NaN() {
    return std::nan("");
}
// Monotonic seconds.
double Now();

struct MyAVPacketList {
    AVPacket* pkt;
    int serial;
};

struct TPacketQueue {
    AVFifo* pkt_list = nullptr;
    std::atomic<int> nb_packets{0};
    std::atomic<int> size{0};
    std::atomic<int64_t> duration{0};
    std::atomic<int> abort_request{1};
    std::atomic<int> serial{0};
    std::mutex mutex;
    std::condition_variable cond;
    std::atomic<int> eof{0};
};

// Frame data handed to the overlay of the frame hooks (the display class
// fills it).
struct TFF_Overlay {
    virtual ~TFF_Overlay() = default;
};

struct TFFFrame {
    AVFrame* frame = nullptr;
    AVSubtitle sub{};
    int serial = 0;
    double pts = 0;      // s; NaN when none
    double duration = 0; // s
    int64_t pos = -1;
    int allocated = 0;
    int width = 0, height = 0, format = 0;
    AVRational sar{0, 1};
    std::atomic<int> uploaded{0};
    int flip_v = 0;
    std::unique_ptr<TFF_Overlay> bmpx;
    std::mutex lock; // taken while the slot is released or read by the display
};

struct TFrameQueue {
    TFFFrame queue[FRAME_QUEUE_SIZE];
    std::atomic<int> rindex{0};
    std::atomic<int> windex{0};
    std::atomic<int> size{0};
    int max_size = 0;
    int keep_last = 0;
    std::atomic<int> rindex_shown{0};
    std::mutex mutex;
    std::condition_variable cond;
    TPacketQueue* pktq = nullptr;
    bool inited = false;
};

struct TClock {
    std::atomic<double> pts{0};
    std::atomic<double> pts_drift{0};
    std::atomic<double> last_updated{0};
    std::atomic<double> speed{1.0};
    std::atomic<int> serial{0};
    std::atomic<int> paused{0};
    std::atomic<int>* queue_serial = nullptr;
    std::atomic<bool> check_serial{true};
};

struct TDecoder {
    AVPacket* pkt = nullptr;
    TPacketQueue* queue = nullptr;
    AVCodecContext* avctx = nullptr;
    int pkt_serial = -1;
    std::atomic<int> finished{0};
    int packet_pending = 0;
    std::condition_variable* empty_queue_cond = nullptr;
    int64_t start_pts = AV_NOPTS_VALUE;
    AVRational start_pts_tb{0, 1};
    int64_t next_pts = AV_NOPTS_VALUE;
    AVRational next_pts_tb{0, 1};
    std::thread decoder_tid;
};

struct TAudioParams {
    int freq = 0;
    AVChannelLayout ch_layout{};
    AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
    int frame_size = 0;
    int bytes_per_sec = 0;
};

struct TVideoState {
    std::unique_ptr<plat::TThread> read_tid;
    const AVInputFormat* iformat = nullptr;
    std::atomic<int> abort_request{0};
    std::atomic<int> force_refresh{0};
    std::atomic<int> paused{0};
    int last_paused = 0;
    std::atomic<int> queue_attachments_req{0};
    std::atomic<int> seek_req{0};
    std::atomic<int> seek_flags{0};
    std::atomic<int64_t> seek_pos{0};
    std::atomic<int64_t> seek_rel{0};
    std::atomic<int> read_pause_return{0};
    AVFormatContext* ic = nullptr;
    // The I/O context of a URL of the program's own protocols (null for any
    // other name); released after ic is closed.
    TAddedURLPtr added_io;
    int realtime = 0;

    TClock audclk, vidclk, extclk;
    TFrameQueue pictq, subpq, sampq;
    TDecoder auddec, viddec, subdec;

    std::atomic<int> audio_stream{-1};
    std::atomic<int> av_sync_type{AV_SYNC_AUDIO_MASTER};
    std::atomic<double> audio_clock{NaN()};
    std::atomic<int> audio_clock_serial{-1};
    double audio_diff_cum = 0;
    double audio_diff_avg_coef = 0;
    double audio_diff_threshold = 0;
    int audio_diff_avg_count = 0;
    std::atomic<AVStream*> audio_st{nullptr};
    TPacketQueue audioq;
    int audio_hw_buf_size = 0;
    uint8_t* audio_buf = nullptr;
    uint8_t* audio_buf1 = nullptr;
    uint8_t* audio_buf2 = nullptr;
    unsigned audio_buf_size = 0;
    unsigned audio_buf1_size = 0;
    unsigned audio_buf2_size = 0;
    int audio_buf_index = 0;
    std::atomic<int> audio_write_buf_size{0};
    TAudioParams audio_src;
    TAudioParams audio_filter_src;
    TAudioParams audio_tgt;
    SwrContext* swr_ctx = nullptr;
    std::atomic<int> frame_drops_early{0};
    std::atomic<int> frame_drops_late{0};

    std::atomic<int> show_mode{SHOW_MODE_AUTO};
    std::unique_ptr<int16_t[]> sample_array{new int16_t[SAMPLE_ARRAY_SIZE]()};
    std::atomic<int> sample_array_index{0};
    int last_i_start = 0;
    AVTXContext* rdft = nullptr;
    av_tx_fn rdft_fn = nullptr;
    int rdft_bits = 0;
    float* real_data = nullptr;
    AVComplexFloat* rdft_data = nullptr;
    int xpos = 0;
    double last_vis_time = 0;
    SDL_Texture* vis_texture = nullptr;
    SDL_Texture* sub_texture = nullptr;
    SDL_Texture* vid_texture = nullptr;

    std::atomic<int> subtitle_stream{-1};
    std::atomic<AVStream*> subtitle_st{nullptr};
    TPacketQueue subtitleq;

    std::atomic<double> frame_timer{0};
    double frame_last_returned_time = 0;
    std::atomic<double> frame_last_filter_delay{0};
    std::atomic<int> video_stream{-1};
    std::atomic<AVStream*> video_st{nullptr};
    TPacketQueue videoq;
    double max_frame_duration = 0;
    SwsContext* sub_convert_ctx = nullptr;
    std::atomic<int> eof{0};

    std::string filenamew;
    char filenamea[1024] = {};
    std::atomic<int> width{0}, height{0};
    int xleft = 0, ytop = 0;
    std::atomic<int> step{0};

    AVFilterContext* in_video_filter = nullptr;
    AVFilterContext* out_video_filter = nullptr;
    AVFilterContext* in_audio_filter = nullptr;
    AVFilterContext* out_audio_filter = nullptr;
    ffh::FilterGraphPtr agraph;
    std::atomic<AVFilterGraph*> vgraph{nullptr};
    // Held by the decoding threads while they feed, drain, build or free
    // their graph, and by the filter commands of the caller's thread.
    std::mutex vgraph_lock, agraph_lock;

    int last_video_stream = -1, last_audio_stream = -1, last_subtitle_stream = -1;
    std::condition_variable continue_read_thread;
    std::mutex wait_mutex; // the read thread's own, only for waiting on continue_read_thread
    bool queues_inited = false;

    TFFBasePlayer* Owner = nullptr;
    std::atomic<int> FileOpened{0};
    int64_t StartTime = AV_NOPTS_VALUE;
    // The file's start time as an offset: 0 when the container gives none.
    int64_t StartOffset() const { return StartTime == AV_NOPTS_VALUE ? 0 : StartTime; }
    int64_t FileDuration = -1;
    std::atomic<int64_t> AudioDuration{-1};
    int IsImage2 = 0;
    int IsDevice = 0;
    std::atomic<int> IOEOFLog{0}, IOERRLog{0};
    std::atomic<int> EndEventDone{0};
    std::atomic<int> Reading{0};
    std::atomic<int> step_to_key_frame{0};
    std::atomic<int> open_paused{0};
    std::atomic<int> seek_paused{0};
    std::atomic<int> seek_done{0};
    std::atomic<int> seek_flushed{0};
    std::atomic<int> flush_req{0};
    int pictq_cindex = 0;
    std::atomic<int> audio_frame_available{0};
    // Byte position and serial of the audio frame being played (-1: none).
    std::atomic<int64_t> audio_pos{-1};
    std::atomic<int> audio_pos_serial{-1};
    std::atomic<int> pictq_total_size{0};
    std::atomic<int> master_sync_type{AV_SYNC_AUDIO_MASTER};
    std::atomic<int> av_sync_type_ok{0};
    void* soundtouch = nullptr;
    int st_channels = 0, st_sample_rate = 0;
    double st_tempo = 1.0;
    std::atomic<float> audio_pitch{1.0f};
    float st_pitch = 1.0f;
    int wait_for_stream_opened = 0;
    int open_in_caller_thread = 0;
    std::atomic<int> viddec_width{0}, viddec_height{0};
    // The read thread may run only once its handle is stored (read_tid).
    plat::TEvent read_start_gate{true, false};
    // The read thread has let go of the input (the player's FDecoderLock).
    bool input_released = false;
    // The read thread has ended (its routine returned).
    std::atomic<bool> read_thread_done{false};
};

// --- Packet queue ---
int packet_queue_init(TPacketQueue* q);
int packet_queue_put(TPacketQueue* q, AVPacket* pkt);
int packet_queue_put_nullpacket(TPacketQueue* q, AVPacket* pkt, int stream_index);
int packet_queue_get(TPacketQueue* q, AVPacket* pkt, int block, int* serial);
void packet_queue_flush(TPacketQueue* q);
void packet_queue_abort(TPacketQueue* q);
void packet_queue_start(TPacketQueue* q);
void packet_queue_destroy(TPacketQueue* q);

// --- Frame queue ---
int frame_queue_init(TFrameQueue* f, TPacketQueue* pktq, int max_size, int keep_last);
void frame_queue_destroy(TFrameQueue* f);
void frame_queue_unref_item(TFFFrame* vp);
void frame_queue_signal(TFrameQueue* f);
TFFFrame* frame_queue_peek(TFrameQueue* f);
TFFFrame* frame_queue_peek_next(TFrameQueue* f);
TFFFrame* frame_queue_peek_last(TFrameQueue* f);
TFFFrame* frame_queue_peek_writable(TFrameQueue* f);
TFFFrame* frame_queue_peek_readable(TFrameQueue* f);
void frame_queue_push(TFrameQueue* f);
void frame_queue_next(TFrameQueue* f);
int frame_queue_nb_remaining(TFrameQueue* f);
int64_t frame_queue_last_pos(TFrameQueue* f);
// The byte position of the audio frame being played; -1 when none (or it
// belongs to an earlier serial).
int64_t audio_last_pos(TVideoState* is);

// --- Clocks ---
double get_clock(TClock* c);
void set_clock_at(TClock* c, double pts, int serial, double time);
void set_clock(TClock* c, double pts, int serial);
void set_clock_speed(TClock* c, double speed);
void init_clock(TClock* c, std::atomic<int>* queue_serial);
void sync_clock_to_slave(TClock* c, TClock* slave);
int get_master_sync_type(TVideoState* is);
double get_master_clock(TVideoState* is);
void check_external_clock_speed(TVideoState* is);

// --- Timing routines for the display ---
double compute_target_delay(double delay, TVideoState* is);
double vp_duration(TVideoState* is, TFFFrame* vp, TFFFrame* nextvp);
void update_video_pts(TVideoState* is, double pts, int serial);

// --- Display geometry ---
void calculate_display_rect(int& x, int& y, int& w, int& h, int scr_xleft, int scr_ytop, double aspect_ratio,
                            AVRational pic_sar, int pic_width, int pic_height, int scr_width, int scr_height);

} // namespace ffplay
