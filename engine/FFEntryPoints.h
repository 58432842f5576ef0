// The entry points of the run-time libraries (FFmpeg, the C library, SDL2,
// SoundTouch) that the program calls.
//
// Private header: it pulls in every FFmpeg, SDL2 and SoundTouch header. Not to
// be included by a header that the windows or other subsystems include; only
// .cpp files and other private headers (engine/FFHandles.h,
// engine/FFChecked.h) include it. Public headers declare FFmpeg's records
// (struct AVFrame;) instead.
//
// The program links none of these libraries. The loader (engine/FFLoad)
// opens them at run time and binds every entry point listed here by name into
// a slot in namespace ff that has the real function's name and type, so code
// reads like ordinary library code:
//
//     AVPacket* pkt = ff::av_packet_alloc();
//     ff::av_log(ctx, AV_LOG_ERROR, "...");
//
// Never call these functions unqualified: that would link the library (CI
// checks the binaries with ldd). Static inline helpers of the headers (av_q2d,
// av_make_q, AVERROR, av_cmp_q ...) may be used directly; macros that call
// library functions (av_err2str, av_assert0 ...) may not.
//
// Adding an entry point: add one line `X(name) \` to the list of the library
// that exports it (the OPTIONAL list when the program must run without it;
// callers test an optional slot before use). Keep one entry per line, grouped
// by header; every list ends with a comment line so that a new last entry
// needs no edit of its neighbour. A required entry point that a library lacks
// makes loading that library fail with "Load function %s@%s error: %s".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/avstring.h>
#include <libavutil/bprint.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/eval.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
#include <libavutil/timecode.h>
#include <libavutil/tx.h>
#include <libavutil/md5.h>
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavdevice/avdevice.h>
#include <libswscale/swscale.h>
#include <libswresample/swresample.h>

// The event-stream protocol entry points of an FFmpeg build that carries the
// program's memory protocol. No public header declares them and Debian's
// libavformat does not export them: their slots stay empty there. The five
// callbacks have FFmpeg's URL-protocol signatures.
struct URLContext;
typedef int (*tamsel_url_open_proc)(struct URLContext* h, const char* url, int flags);
typedef int (*tamsel_url_read_proc)(struct URLContext* h, unsigned char* buf, int size);
typedef int (*tamsel_url_write_proc)(struct URLContext* h, const unsigned char* buf, int size);
typedef int64_t (*tamsel_url_seek_proc)(struct URLContext* h, int64_t pos, int whence);
typedef int (*tamsel_url_close_proc)(struct URLContext* h);
void tamsel_set_memory_protocol_callback(tamsel_url_open_proc url_open, tamsel_url_read_proc url_read,
                                         tamsel_url_write_proc url_write, tamsel_url_seek_proc url_seek,
                                         tamsel_url_close_proc url_close);
void tamsel_reset_memory_protocol_callback(void);

// Exported by libavformat for the input formats of its own family; the
// program's own input formats use it too. Not in a public header.
void avpriv_set_pts_info(AVStream* st, int pts_wrap_bits, unsigned int pts_num, unsigned int pts_den);

// SoundTouch's C interface declares its functions without C linkage on Linux.
#include <SoundTouchDLL.h>
}

#define SDL_MAIN_HANDLED
#include <SDL2/SDL.h>
// SDL_syswm.h pulls in the window system's own headers; its one entry point
// that the player binds is declared here (the player's display includes the
// header itself for the record's fields).
struct SDL_SysWMinfo;
extern "C" SDL_bool SDLCALL SDL_GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info);

// clang-format off

// --- libavutil -------------------------------------------------------------
#define FF_AVUTIL_ENTRIES(X) \
    /* version, licence, configuration */ \
    X(avutil_version) \
    X(avutil_license) \
    X(avutil_configuration) \
    X(av_version_info) \
    /* log.h */ \
    X(av_log) \
    X(av_vlog) \
    X(av_log_set_callback) \
    X(av_log_default_callback) \
    X(av_log_format_line) \
    X(av_log_format_line2) \
    X(av_log_get_level) \
    X(av_log_set_level) \
    X(av_log_get_flags) \
    X(av_log_set_flags) \
    X(av_default_item_name) \
    X(av_default_get_category) \
    /* error.h */ \
    X(av_strerror) \
    /* mem.h */ \
    X(av_malloc) \
    X(av_mallocz) \
    X(av_malloc_array) \
    X(av_calloc) \
    X(av_realloc) \
    X(av_realloc_array) \
    X(av_free) \
    X(av_freep) \
    X(av_strdup) \
    X(av_strndup) \
    X(av_memdup) \
    X(av_max_alloc) \
    X(av_dynarray_add_nofree) \
    /* avstring.h, bprint.h */ \
    X(av_strlcpy) \
    X(av_strlcat) \
    X(av_strlcatf) \
    X(av_asprintf) \
    X(av_get_token) \
    X(av_strtok) \
    X(av_stristart) \
    X(av_strstart) \
    X(av_strcasecmp) \
    X(av_strncasecmp) \
    X(av_match_name) \
    X(av_bprint_init) \
    X(av_bprintf) \
    X(av_vbprintf) \
    X(av_bprint_chars) \
    X(av_bprint_finalize) \
    /* dict.h */ \
    X(av_dict_get) \
    X(av_dict_count) \
    X(av_dict_set) \
    X(av_dict_set_int) \
    X(av_dict_parse_string) \
    X(av_dict_copy) \
    X(av_dict_free) \
    X(av_dict_get_string) \
    /* opt.h */ \
    X(av_opt_set_defaults) \
    X(av_opt_set_dict) \
    X(av_opt_set_dict2) \
    X(av_opt_free) \
    X(av_opt_find) \
    X(av_opt_find2) \
    X(av_opt_next) \
    X(av_opt_child_next) \
    X(av_opt_child_class_iterate) \
    X(av_opt_set) \
    X(av_opt_set_int) \
    X(av_opt_set_double) \
    X(av_opt_set_q) \
    X(av_opt_set_bin) \
    X(av_opt_set_image_size) \
    X(av_opt_set_pixel_fmt) \
    X(av_opt_set_sample_fmt) \
    X(av_opt_set_video_rate) \
    X(av_opt_set_chlayout) \
    X(av_opt_set_dict_val) \
    X(av_opt_get) \
    X(av_opt_get_int) \
    X(av_opt_get_double) \
    X(av_opt_get_q) \
    X(av_opt_show2) \
    X(av_opt_eval_flags) \
    X(av_opt_eval_int) \
    X(av_opt_eval_double) \
    X(av_opt_serialize) \
    X(av_opt_get_key_value) \
    /* buffer.h */ \
    X(av_buffer_alloc) \
    X(av_buffer_allocz) \
    X(av_buffer_create) \
    X(av_buffer_ref) \
    X(av_buffer_unref) \
    X(av_buffer_is_writable) \
    X(av_buffer_make_writable) \
    X(av_buffer_pool_init2) \
    X(av_buffer_pool_get) \
    X(av_buffer_pool_uninit) \
    /* frame.h */ \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_ref) \
    X(av_frame_unref) \
    X(av_frame_move_ref) \
    X(av_frame_clone) \
    X(av_frame_get_buffer) \
    X(av_frame_is_writable) \
    X(av_frame_make_writable) \
    X(av_frame_copy) \
    X(av_frame_copy_props) \
    X(av_frame_get_side_data) \
    X(av_frame_new_side_data) \
    X(av_frame_remove_side_data) \
    /* mathematics.h, rational.h */ \
    X(av_rescale) \
    X(av_rescale_rnd) \
    X(av_rescale_q) \
    X(av_rescale_q_rnd) \
    X(av_compare_ts) \
    X(av_compare_mod) \
    X(av_rescale_delta) \
    X(av_add_stable) \
    X(av_gcd) \
    X(av_reduce) \
    X(av_d2q) \
    X(av_mul_q) \
    X(av_div_q) \
    X(av_add_q) \
    X(av_sub_q) \
    X(av_nearer_q) \
    X(av_find_nearest_q_idx) \
    /* time.h */ \
    X(av_gettime) \
    X(av_gettime_relative) \
    X(av_usleep) \
    /* parseutils.h, eval.h */ \
    X(av_parse_video_size) \
    X(av_parse_video_rate) \
    X(av_parse_ratio) \
    X(av_parse_color) \
    X(av_parse_time) \
    X(av_get_known_color_name) \
    X(av_expr_parse_and_eval) \
    X(av_strtod) \
    /* pixdesc.h, imgutils.h */ \
    X(av_get_pix_fmt) \
    X(av_get_pix_fmt_name) \
    X(av_get_pix_fmt_string) \
    X(av_pix_fmt_desc_get) \
    X(av_pix_fmt_desc_next) \
    X(av_pix_fmt_desc_get_id) \
    X(av_get_bits_per_pixel) \
    X(av_get_padded_bits_per_pixel) \
    X(av_pix_fmt_count_planes) \
    X(av_color_range_name) \
    X(av_color_primaries_name) \
    X(av_color_transfer_name) \
    X(av_color_space_name) \
    X(av_chroma_location_name) \
    X(av_image_get_buffer_size) \
    X(av_image_fill_arrays) \
    X(av_image_copy) \
    X(av_image_copy_to_buffer) \
    X(av_image_alloc) \
    X(av_image_check_size) \
    /* samplefmt.h, channel_layout.h */ \
    X(av_get_sample_fmt) \
    X(av_get_sample_fmt_name) \
    X(av_get_packed_sample_fmt) \
    X(av_get_planar_sample_fmt) \
    X(av_get_bytes_per_sample) \
    X(av_sample_fmt_is_planar) \
    X(av_get_sample_fmt_string) \
    X(av_samples_get_buffer_size) \
    X(av_samples_alloc) \
    X(av_samples_copy) \
    X(av_samples_set_silence) \
    X(av_channel_layout_default) \
    X(av_channel_layout_uninit) \
    X(av_channel_layout_copy) \
    X(av_channel_layout_compare) \
    X(av_channel_layout_check) \
    X(av_channel_layout_describe) \
    X(av_channel_layout_from_string) \
    X(av_channel_layout_from_mask) \
    X(av_channel_layout_standard) \
    X(av_channel_name) \
    X(av_channel_description) \
    X(av_channel_layout_index_from_channel) \
    /* avutil.h, cpu.h, display.h, fifo.h */ \
    X(av_get_media_type_string) \
    X(av_get_picture_type_char) \
    X(av_get_cpu_flags) \
    X(av_force_cpu_flags) \
    X(av_cpu_count) \
    X(av_parse_cpu_caps) \
    X(av_cpu_force_count) \
    X(av_cpu_max_align) \
    X(av_display_rotation_get) \
    X(av_display_rotation_set) \
    X(av_display_matrix_flip) \
    X(av_fifo_alloc2) \
    X(av_fifo_freep2) \
    X(av_fifo_can_read) \
    X(av_fifo_can_write) \
    X(av_fifo_grow2) \
    X(av_fifo_read) \
    X(av_fifo_write) \
    X(av_fifo_peek) \
    X(av_fifo_drain2) \
    X(av_fifo_reset2) \
    /* hwcontext.h */ \
    X(av_hwdevice_find_type_by_name) \
    X(av_hwdevice_get_type_name) \
    X(av_hwdevice_iterate_types) \
    X(av_hwdevice_ctx_create) \
    X(av_hwdevice_ctx_create_derived) \
    X(av_hwframe_transfer_data) \
    X(av_fast_malloc) \
    X(av_stereo3d_type_name) \
    X(av_spherical_projection_name) \
    X(av_spherical_tile_bounds) \
    X(av_timecode_make_smpte_tc_string2) \
    X(av_int_list_length_for_size) \
    X(av_tx_init) \
    X(av_tx_uninit) \
    X(av_frame_apply_cropping) \
    X(av_md5_sum) \
    X(av_expr_parse) \
    X(av_expr_eval) \
    X(av_expr_free) \
    X(av_find_best_pix_fmt_of_2) \
    X(av_opt_is_set_to_default_by_name) \
    /* end of libavutil */
#define FF_AVUTIL_OPTIONAL_ENTRIES(X) \
    /* end of libavutil (optional) */

// --- libswscale ------------------------------------------------------------
#define FF_SWSCALE_ENTRIES(X) \
    X(swscale_version) \
    X(swscale_license) \
    X(swscale_configuration) \
    X(sws_get_class) \
    X(sws_getContext) \
    X(sws_alloc_context) \
    X(sws_getCachedContext) \
    X(sws_scale) \
    X(sws_scale_frame) \
    X(sws_freeContext) \
    X(sws_isSupportedInput) \
    X(sws_isSupportedOutput) \
    /* end of libswscale */
#define FF_SWSCALE_OPTIONAL_ENTRIES(X) \
    /* end of libswscale (optional) */

// --- libswresample ---------------------------------------------------------
#define FF_SWRESAMPLE_ENTRIES(X) \
    X(swresample_version) \
    X(swresample_license) \
    X(swresample_configuration) \
    X(swr_get_class) \
    X(swr_alloc) \
    X(swr_alloc_set_opts2) \
    X(swr_init) \
    X(swr_is_initialized) \
    X(swr_free) \
    X(swr_close) \
    X(swr_convert) \
    X(swr_convert_frame) \
    X(swr_get_delay) \
    X(swr_set_compensation) \
    /* end of libswresample */
#define FF_SWRESAMPLE_OPTIONAL_ENTRIES(X) \
    /* end of libswresample (optional) */

// --- libavcodec ------------------------------------------------------------
#define FF_AVCODEC_ENTRIES(X) \
    X(avcodec_version) \
    X(avcodec_license) \
    X(avcodec_configuration) \
    X(avcodec_get_class) \
    /* codecs */ \
    X(av_codec_iterate) \
    X(av_codec_is_encoder) \
    X(av_codec_is_decoder) \
    X(avcodec_find_decoder) \
    X(avcodec_find_decoder_by_name) \
    X(avcodec_find_encoder) \
    X(avcodec_find_encoder_by_name) \
    X(avcodec_descriptor_get) \
    X(avcodec_descriptor_get_by_name) \
    X(avcodec_descriptor_next) \
    X(avcodec_get_name) \
    X(avcodec_get_hw_config) \
    X(av_get_profile_name) \
    /* contexts */ \
    X(avcodec_alloc_context3) \
    X(avcodec_free_context) \
    X(avcodec_open2) \
    X(avcodec_flush_buffers) \
    X(avcodec_parameters_alloc) \
    X(avcodec_parameters_free) \
    X(avcodec_parameters_copy) \
    X(avcodec_parameters_to_context) \
    X(avcodec_parameters_from_context) \
    X(avcodec_send_packet) \
    X(avcodec_receive_frame) \
    X(avcodec_send_frame) \
    X(avcodec_receive_packet) \
    X(avcodec_decode_subtitle2) \
    X(avcodec_encode_subtitle) \
    X(avsubtitle_free) \
    X(avcodec_default_get_buffer2) \
    /* packets */ \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_clone) \
    X(av_packet_ref) \
    X(av_packet_unref) \
    X(av_packet_move_ref) \
    X(av_packet_copy_props) \
    X(av_packet_make_refcounted) \
    X(av_packet_make_writable) \
    X(av_packet_rescale_ts) \
    X(av_packet_get_side_data) \
    X(av_packet_new_side_data) \
    X(av_new_packet) \
    X(av_shrink_packet) \
    X(av_grow_packet) \
    /* bitstream filters, parsers */ \
    X(av_bsf_iterate) \
    X(av_bsf_get_by_name) \
    X(av_bsf_get_class) \
    X(av_bsf_alloc) \
    X(av_bsf_init) \
    X(av_bsf_send_packet) \
    X(av_bsf_receive_packet) \
    X(av_bsf_flush) \
    X(av_bsf_free) \
    X(av_bsf_list_parse_str) \
    X(av_bsf_get_null_filter) \
    X(av_parser_iterate) \
    X(avcodec_string) \
    X(av_get_bits_per_sample) \
    X(av_get_audio_frame_duration2) \
    X(av_get_exact_bits_per_sample) \
    /* end of libavcodec */
#define FF_AVCODEC_OPTIONAL_ENTRIES(X) \
    /* end of libavcodec (optional) */

// --- libavformat -----------------------------------------------------------
#define FF_AVFORMAT_ENTRIES(X) \
    X(avformat_version) \
    X(avformat_license) \
    X(avformat_configuration) \
    X(avformat_get_class) \
    X(avformat_network_init) \
    X(avformat_network_deinit) \
    /* formats */ \
    X(av_muxer_iterate) \
    X(av_demuxer_iterate) \
    X(av_find_input_format) \
    X(av_guess_format) \
    X(av_guess_codec) \
    X(av_probe_input_format) \
    X(av_probe_input_buffer2) \
    /* demuxing */ \
    X(avformat_alloc_context) \
    X(avformat_free_context) \
    X(avformat_open_input) \
    X(avformat_find_stream_info) \
    X(avformat_close_input) \
    X(av_find_best_stream) \
    X(av_find_program_from_stream) \
    X(av_read_frame) \
    X(av_seek_frame) \
    X(avformat_seek_file) \
    X(avformat_flush) \
    X(av_read_play) \
    X(av_read_pause) \
    X(av_guess_frame_rate) \
    X(av_guess_sample_aspect_ratio) \
    X(avformat_match_stream_specifier) \
    X(av_dump_format) \
    X(av_stream_get_parser) \
    X(av_stream_get_class) \
    X(av_stream_get_side_data) \
    X(av_stream_new_side_data) \
    X(av_disposition_to_string) \
    /* muxing */ \
    X(avformat_alloc_output_context2) \
    X(avformat_new_stream) \
    X(av_new_program) \
    X(avpriv_set_pts_info) \
    X(avformat_init_output) \
    X(avformat_write_header) \
    X(av_write_frame) \
    X(av_interleaved_write_frame) \
    X(av_write_trailer) \
    X(avformat_query_codec) \
    X(av_codec_get_tag) \
    X(av_codec_get_id) \
    X(av_sdp_create) \
    X(av_filename_number_test) \
    /* avio */ \
    X(avio_open) \
    X(avio_open2) \
    X(avio_close) \
    X(avio_closep) \
    X(avio_alloc_context) \
    X(avio_context_free) \
    X(avio_read) \
    X(avio_write) \
    X(avio_seek) \
    X(avio_size) \
    X(avio_flush) \
    X(avio_printf) \
    X(avio_w8) \
    X(avio_feof) \
    X(avio_check) \
    X(avio_find_protocol_name) \
    X(avio_enum_protocols) \
    X(avio_protocol_get_class) \
    X(avio_open_dyn_buf) \
    X(avio_close_dyn_buf) \
    X(av_pkt_dump_log2) \
    X(av_codec_get_tag2) \
    X(av_program_add_stream_index) \
    X(av_disposition_from_string) \
    /* end of libavformat */
#define FF_AVFORMAT_OPTIONAL_ENTRIES(X) \
    X(avformat_transfer_internal_stream_timing_info) \
    X(av_stream_get_codec_timebase) \
    X(tamsel_set_memory_protocol_callback) \
    X(tamsel_reset_memory_protocol_callback) \
    /* end of libavformat (optional) */

// --- libavfilter -----------------------------------------------------------
#define FF_AVFILTER_ENTRIES(X) \
    X(avfilter_version) \
    X(avfilter_license) \
    X(avfilter_configuration) \
    X(avfilter_get_class) \
    X(av_filter_iterate) \
    X(avfilter_get_by_name) \
    X(avfilter_filter_pad_count) \
    X(avfilter_pad_get_name) \
    X(avfilter_pad_get_type) \
    X(avfilter_graph_alloc) \
    X(avfilter_graph_free) \
    X(avfilter_graph_alloc_filter) \
    X(avfilter_graph_create_filter) \
    X(avfilter_graph_parse_ptr) \
    X(avfilter_graph_parse2) \
    X(avfilter_graph_config) \
    X(avfilter_graph_send_command) \
    X(avfilter_graph_queue_command) \
    X(avfilter_graph_request_oldest) \
    X(avfilter_graph_set_auto_convert) \
    X(avfilter_graph_dump) \
    X(avfilter_init_str) \
    X(avfilter_init_dict) \
    X(avfilter_link) \
    X(avfilter_free) \
    X(avfilter_inout_alloc) \
    X(avfilter_inout_free) \
    X(av_buffersrc_add_frame) \
    X(av_buffersrc_add_frame_flags) \
    X(av_buffersrc_write_frame) \
    X(av_buffersrc_close) \
    X(av_buffersrc_parameters_alloc) \
    X(av_buffersrc_parameters_set) \
    X(av_buffersrc_get_nb_failed_requests) \
    X(av_buffersink_get_frame) \
    X(av_buffersink_get_frame_flags) \
    X(av_buffersink_get_samples) \
    X(av_buffersink_set_frame_size) \
    X(av_buffersink_get_type) \
    X(av_buffersink_get_time_base) \
    X(av_buffersink_get_format) \
    X(av_buffersink_get_frame_rate) \
    X(av_buffersink_get_w) \
    X(av_buffersink_get_h) \
    X(av_buffersink_get_sample_aspect_ratio) \
    X(av_buffersink_get_ch_layout) \
    X(av_buffersink_get_sample_rate) \
    X(av_buffersink_get_hw_frames_ctx) \
    /* end of libavfilter */
#define FF_AVFILTER_OPTIONAL_ENTRIES(X) \
    /* end of libavfilter (optional) */

// --- libavdevice -----------------------------------------------------------
#define FF_AVDEVICE_ENTRIES(X) \
    X(avdevice_version) \
    X(avdevice_license) \
    X(avdevice_configuration) \
    X(avdevice_register_all) \
    X(av_input_audio_device_next) \
    X(av_input_video_device_next) \
    X(av_output_audio_device_next) \
    X(av_output_video_device_next) \
    X(avdevice_list_input_sources) \
    X(avdevice_list_output_sinks) \
    X(avdevice_free_list_devices) \
    /* end of libavdevice */
#define FF_AVDEVICE_OPTIONAL_ENTRIES(X) \
    /* end of libavdevice (optional) */

// --- the C library (row myUtil) --------------------------------------------
// Bound like the others, so that formatting code that needs the C library's
// own printf family (for example on FFmpeg's va_list arguments) names it
// explicitly. Calling the C library directly is fine too: the row exists for
// the library sets of the components.
#define FF_LIBC_ENTRIES(X) \
    X(snprintf) \
    X(vsnprintf) \
    /* end of the C library */
#define FF_LIBC_OPTIONAL_ENTRIES(X) \
    /* end of the C library (optional) */

// --- SDL2 ------------------------------------------------------------------
#define FF_SDL2_ENTRIES(X) \
    X(SDL_GetVersion) \
    X(SDL_Init) \
    X(SDL_InitSubSystem) \
    X(SDL_QuitSubSystem) \
    X(SDL_WasInit) \
    X(SDL_Quit) \
    X(SDL_GetError) \
    X(SDL_ClearError) \
    X(SDL_SetHint) \
    X(SDL_GetHint) \
    /* audio */ \
    X(SDL_GetNumAudioDrivers) \
    X(SDL_GetAudioDriver) \
    X(SDL_AudioInit) \
    X(SDL_AudioQuit) \
    X(SDL_GetCurrentAudioDriver) \
    X(SDL_GetNumAudioDevices) \
    X(SDL_GetAudioDeviceName) \
    X(SDL_OpenAudioDevice) \
    X(SDL_CloseAudioDevice) \
    X(SDL_PauseAudioDevice) \
    X(SDL_GetAudioDeviceStatus) \
    X(SDL_LockAudioDevice) \
    X(SDL_UnlockAudioDevice) \
    X(SDL_MixAudioFormat) \
    /* video */ \
    X(SDL_GetNumVideoDrivers) \
    X(SDL_GetVideoDriver) \
    X(SDL_GetCurrentVideoDriver) \
    X(SDL_GetNumRenderDrivers) \
    X(SDL_GetRenderDriverInfo) \
    X(SDL_EventState) \
    X(SDL_PumpEvents) \
    X(SDL_PeepEvents) \
    X(SDL_getenv) \
    X(SDL_GetWindowID) \
    X(SDL_GetPixelFormatName) \
    X(SDL_DestroyTexture) \
    /* video: windows, renderers and textures of the player's display */ \
    X(SDL_CreateWindow) \
    X(SDL_CreateWindowFrom) \
    X(SDL_DestroyWindow) \
    X(SDL_GetWindowWMInfo) \
    X(SDL_SetWindowSize) \
    X(SDL_GetWindowSize) \
    X(SDL_SetWindowResizable) \
    X(SDL_ShowWindow) \
    X(SDL_HideWindow) \
    X(SDL_SetWindowTitle) \
    X(SDL_CreateRenderer) \
    X(SDL_DestroyRenderer) \
    X(SDL_GetRendererInfo) \
    X(SDL_GetRendererOutputSize) \
    X(SDL_CreateTexture) \
    X(SDL_SetTextureBlendMode) \
    X(SDL_LockTexture) \
    X(SDL_UnlockTexture) \
    X(SDL_UpdateTexture) \
    X(SDL_UpdateYUVTexture) \
    X(SDL_QueryTexture) \
    X(SDL_RenderCopy) \
    X(SDL_RenderCopyEx) \
    X(SDL_SetRenderDrawColor) \
    X(SDL_RenderClear) \
    X(SDL_RenderFillRect) \
    X(SDL_RenderPresent) \
    X(SDL_RenderReadPixels) \
    /* end of SDL2 */
#define FF_SDL2_OPTIONAL_ENTRIES(X) \
    X(SDL_SetYUVConversionMode) \
    X(SDL_TLSCleanup) \
    /* end of SDL2 (optional) */

// --- SoundTouch (C interface) ----------------------------------------------
#define FF_SOUNDTOUCH_ENTRIES(X) \
    X(soundtouch_createInstance) \
    X(soundtouch_destroyInstance) \
    X(soundtouch_getVersionString) \
    X(soundtouch_getVersionId) \
    X(soundtouch_setRate) \
    X(soundtouch_setTempo) \
    X(soundtouch_setPitch) \
    X(soundtouch_setChannels) \
    X(soundtouch_setSampleRate) \
    X(soundtouch_setSetting) \
    X(soundtouch_getSetting) \
    X(soundtouch_putSamples) \
    X(soundtouch_receiveSamples) \
    X(soundtouch_flush) \
    X(soundtouch_clear) \
    X(soundtouch_numSamples) \
    X(soundtouch_numUnprocessedSamples) \
    X(soundtouch_isEmpty) \
    X(soundtouch_putSamples_i16) \
    X(soundtouch_receiveSamples_i16) \
    /* end of SoundTouch */
#define FF_SOUNDTOUCH_OPTIONAL_ENTRIES(X) \
    /* end of SoundTouch (optional) */

// clang-format on

// The slots: `ff::name` has the type of a pointer to `::name`. Empty (nullptr)
// while the library is not loaded, and for a missing optional entry point.
#define FF_DECLARE_SLOT(name) extern decltype(&::name) name;
namespace ff {
FF_AVUTIL_ENTRIES(FF_DECLARE_SLOT)
FF_AVUTIL_OPTIONAL_ENTRIES(FF_DECLARE_SLOT)
FF_SWSCALE_ENTRIES(FF_DECLARE_SLOT)
FF_SWSCALE_OPTIONAL_ENTRIES(FF_DECLARE_SLOT)
FF_SWRESAMPLE_ENTRIES(FF_DECLARE_SLOT)
FF_SWRESAMPLE_OPTIONAL_ENTRIES(FF_DECLARE_SLOT)
FF_AVCODEC_ENTRIES(FF_DECLARE_SLOT)
FF_AVCODEC_OPTIONAL_ENTRIES(FF_DECLARE_SLOT)
FF_AVFORMAT_ENTRIES(FF_DECLARE_SLOT)
FF_AVFORMAT_OPTIONAL_ENTRIES(FF_DECLARE_SLOT)
FF_AVFILTER_ENTRIES(FF_DECLARE_SLOT)
FF_AVFILTER_OPTIONAL_ENTRIES(FF_DECLARE_SLOT)
FF_AVDEVICE_ENTRIES(FF_DECLARE_SLOT)
FF_AVDEVICE_OPTIONAL_ENTRIES(FF_DECLARE_SLOT)
FF_LIBC_ENTRIES(FF_DECLARE_SLOT)
FF_LIBC_OPTIONAL_ENTRIES(FF_DECLARE_SLOT)
FF_SDL2_ENTRIES(FF_DECLARE_SLOT)
FF_SDL2_OPTIONAL_ENTRIES(FF_DECLARE_SLOT)
FF_SOUNDTOUCH_ENTRIES(FF_DECLARE_SLOT)
FF_SOUNDTOUCH_OPTIONAL_ENTRIES(FF_DECLARE_SLOT)
} // namespace ff
#undef FF_DECLARE_SLOT
