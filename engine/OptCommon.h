// The options every command-line dialect of the program shares: help,
// version, the capability lists (formats, codecs, filters, pixel formats ...),
// log level, report, allocation limit, CPU flags and count, device sources and
// sinks; the printers behind them and the library banner.
//
// Nothing is printed to a console:
//   - The capability lists are text lines; the list options log the whole list
//     as one message through the log worker, and the loader's GetFormats ...
//     GetColors hand the same lines to the application (RegisterInfoHooks).
//   - Help output is collected: while a help topic is printed, the calling
//     thread's FFmpeg messages are captured (other threads keep logging
//     normally, and an active report keeps receiving their lines); the text
//     is then logged as one message.
//   - The banner is logged once per process by the library loader, after the
//     FFmpeg libraries are first loaded.
//
// -max_alloc, -cpuflags and -cpucount change FFmpeg state of the whole
// process (every job, the decoder component and the player), as -loglevel
// does; the change is made under ProcessOptionsLock and is not undone.
// -max_alloc refuses 0 and negative sizes, which would make every later
// allocation of the process fail.
#pragma once

#include "engine/CmdUtils.h"
#include "platform/StringList.h"

#include <string>

// Print flags of the banner printers.
constexpr int INDENT = 1;
constexpr int SHOW_VERSION = 2;
constexpr int SHOW_CONFIG = 4;
constexpr int SHOW_COPYRIGHT = 8;

// The number of rows InitCommonOptions writes.
constexpr int kCommonOptionCount = 28;

// Writes the common rows from `po` on and returns the position after the last
// one; the caller appends its own rows and the terminating row.
TOptionDef* InitCommonOptions(TOptionDef* po);

// -h topic: "" or null the dialect's default help (the context's
// show_help_default), "decoder=NAME", "encoder=NAME", "demuxer=NAME",
// "muxer=NAME", "protocol=NAME", "filter=NAME", "bsf=NAME"; any other topic
// goes to the default help as well. The default help is reached only through
// a real options context (a TDefaultOptions head with the "HostObject"
// class); any other context prints none. 0 or AVERROR(ENOMEM).
int show_help(void* optctx, const char* opt, const char* arg);
// The list options (-version, -formats ... -colors, -sources, -sinks): the
// list is logged as one message. 0.
int show_info(void* optctx, const char* opt, const char* arg);
// Logs the library banner (program, tool chain, FFmpeg version, library
// versions and configurations).
void show_banner();

// The lists. Each adds lines to the caller's list (within one
// BeginUpdate/EndUpdate) and returns the count described at each.
int show_version(plat::TStringList& list);      // 0
int show_codecs(plat::TStringList& list);       // number of codec descriptors
int show_decoders(plat::TStringList& list);     // number of codec descriptors
int show_encoders(plat::TStringList& list);     // number of codec descriptors
int show_bsfs(plat::TStringList& list);         // number of bit-stream filters
int show_filters(plat::TStringList& list);      // number of filters
int show_formats(plat::TStringList& list);      // lines after the header
int show_muxers(plat::TStringList& list);       // lines after the header
int show_demuxers(plat::TStringList& list);     // lines after the header
int show_devices(plat::TStringList& list);      // lines after the header
int show_protocols(plat::TStringList& list);    // number of protocols listed
int show_colors(plat::TStringList& list);       // number of colours
int show_pix_fmts(plat::TStringList& list);     // number of pixel formats
int show_layouts(plat::TStringList& list);      // number of standard layouts
int show_sample_fmts(plat::TStringList& list);  // number of sample formats (12)
int show_dispositions(plat::TStringList& list); // number of named dispositions
// device: "name[,opt1=val1[:opt2=val2...]]" or null (every device). Number of
// lines added, or a negative error of the option text.
int show_sources(plat::TStringList& list, const char* device);
int show_sinks(plat::TStringList& list, const char* device);

// Help printers (they log at info level; use them inside show_help or a
// dialect's default help).
void show_help_options(const TOptionDef* options, const char* msg, int req_flags, int rej_flags);
void show_help_children(const AVClass* cls, int flags);
// The option help of a component that reads media (the decoder component,
// the player): its own options, main and advanced, then the decoding options
// of the codecs and formats and the filters' options.
void ShowReaderOptionsHelp(const TOptionDef* options);

int opt_max_alloc(void* optctx, const char* opt, const char* arg);
int opt_cpuflags(void* optctx, const char* opt, const char* arg);
int opt_cpucount(void* optctx, const char* opt, const char* arg);

// "V" video, "A" audio, "D" data, "S" subtitle, "T" attachment, else "?".
char get_media_type_char(AVMediaType type);
// text padded with blanks to at least `width`, on the right when padRight.
std::string PadText(const std::string& text, int width, bool padRight);

// The program's banner and copyright texts (first banner line).
void SetProgramInfo(const std::string& banner, const std::string& copyright);
// The name the help's usage line gives the command (a program that runs
// command lines names itself); empty: the usage line names the component's
// call.
void SetProgramUsageName(const std::string& name);
std::string ProgramUsageName();

// Installs show_banner as the loader's banner hook and these lists as its
// list provider. Called by the engine's start-up (EngineStartup); calling it
// again is harmless.
void RegisterInfoHooks();
