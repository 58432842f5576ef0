/*
 * Builds the filter texts of the add-file dialogs from tables of extensions and answers small
 * questions of the converter window about the wheel, mouse moves and the output folder. A filter
 * text starts in the group tables: Mask joins the chosen groups into one pattern list, Entry pairs
 * that list with a description, and the public filter functions string the pairs together with
 * bars. The three finished texts are built on first use and then shared for the rest of the run.
 * The remaining functions keep no state and work from their arguments, except that the folder
 * default also looks at the disk. They can be called in any order.
 */
#include "converter/core/ConverterShell.h"

#include "platform/Files.h"

#include <iterator>

namespace converter {

namespace {

// The extensions of the long masks, by the masks that hold them:
// A the video mask only, B the video mask and both audio masks, C both
// audio masks, D the audio mask of AllFormatsFilter only; "bin" (E) stands
// in the first mask alone.
const char* const kGroupA[] = {
    "wtv",          "ogv",
    "mxf",          "vro",
    "webm",         "divx",
    "avi",          "mp4",
    "mpg",          "mpeg",
    "vob",          "3gp",
    "3g2",          "wmv",
    "rm",           "rmvb",
    "mov",          "flv",
    "f4v",          "dvr-ms",
    "h.264",        "mts",
    "m2ts",         "m2t",
    "tp",           "trp",
    "ts",           "mkv",
    "tivo",         "m4v",
    "dav",          "g2m",
    "lvf",          "bik",
    "qt",           "smv",
    "ismv",         "amv",
    "264",          "exo",
    "h264",         "n3r",
    "avc",          "hkv",
    "g64x",         "dvr",
    "v264",         "dv4",
    "kux",          "yify",
    "ifv",          "bu",
    "dv5",          "nfv",
    "h260",         "lrv",
    "dash",         "es3",
    "etrg",         "dvt",
    "tvs",          "vcr",
    "m4s",          "gifv",
    "strg",         "rf",
    "dxa",          "bvr",
    "hbox",         "um4",
    "dc8",          "mk3d",
    "vvf",          "lrec",
    "mks",          "vse",
    "dfxp",         "mp41",
    "demo",         "usm",
    "dtcp-ip",      "vp6",
    "h265",         "m4f",
    "sdr2",         "vgz",
    "viv",          "avh",
    "xvid",         "hevc",
    "dce",          "evo",
    "vcd",          "rdt",
    "cine",         "vghd",
    "moff",         "eti",
    "mjpeg",        "sol",
    "ssif",         "m2p",
    "vfo",          "ub1",
    "ravi",         "irf",
    "hmt",          "mts1",
    "avf",          "dmx",
    "nmm",          "ivf",
    "vp3",          "xba",
    "tts",          "mjpg",
    "h3r",          "hav",
    "crec",         "h64",
    "amc",          "eztv",
    "camrec",       "vid",
    "hup",          "265",
    "p2",           "mps",
    "mtv",          "mpg4",
    "djanimations", "swi",
    "rdg",          "flux",
    "cct",          "mj2",
    "vmlf",         "vs4",
    "rt4",          "ts4",
    "awlive",       "m65",
    "r3d",          "mpv",
    "mmv",          "mpgv",
    "jyk",          "otrkey",
    "rargb",        "urc",
    "fsv",          "rpl",
    "mvc",          "swc",
    "mpgx",         "avd",
    "gmm",          "60d",
    "w32",          "rv",
    "ml20",         "bdav",
    "dscf",         "str",
    "bdmv",         "eye",
    "jmf",          "fm2",
    "eva",          "tsp",
    "mxv",          "m1v",
    "vp9",          "dvm",
    "w3d",          "fmv",
    "lsf",          "tmi",
    "cpk",          "xvw",
    "aut",          "dlx",
    "ty",           "ilm",
    "iva",          "mpcpl",
    "mv",           "dtv",
    "rax",          "swz",
    "m2v",          "mpeg2",
    "g64",          "rec_part1",
    "san",          "rtv",
    "vcl",          "xpv",
    "pgmx",         "vpg",
    "movie",        "flexolibrary",
    "pxm",          "mvd",
    "y4m",          "ivm",
    "cvc",          "theater",
    "rca",          "slc",
    "kmv",          "ogm",
    "h263",         "hlv",
    "mpeg4",        "mv4",
    "s4ud",         "gir",
    "ssm",          "vp8",
    "mjp",          "603",
    "cx3",          "hmv",
    "mkv3D",        "tms",
    "hgd",          "flc",
    "gts",          "mcv",
    "nde",          "tgv",
    "vdr",          "hq",
    "m-jpeg",       "mpegps",
    "tp0",          "mv2",
    "iis",          "vg2",
    "890",          "wmv3",
    "dvx",          "stj",
    "nxv",          "mqv",
    "bdtp",         "film",
    "$ts",          "fli",
    "ratDVD",       "vs2",
    "xmv",          "3mm",
    "jmm",          "pmf",
    "mbv",          "scc",
    "lsx",          "gvi",
    "ev2",          "k3g",
    "263",          "dvddata",
    "pyv",          "dof",
    "tvv",          "svcd",
    "vod",          "aqt",
    "s11",          "fvt",
    "mvv",          "dgw",
    "ivs",          "bbv",
    "rcrec",        "dsm",
    "flh",          "bsf",
    "m1s",          "gxf",
    "l32",          "mio",
    "l3",           "imovietrailer",
    "flvat",        "mjp2",
    "jpv",          "261",
    "rtsp",         "uvs",
    "splash",       "vivo",
    "800",          "am2",
    "hnm",          "dvdrip",
    "rec_part2",    "vc1",
    "vg",           "mgv",
    "demo4",        "mpeg1",
    "vcm",          "fli_",
    "pxv",          "qtc",
    "3gpp2",        "rki",
    "sbs",          "wm3",
    "sbst",         "bub",
    "h4v",          "am7",
    "ssw",          "dcr",
    "qtm",          "scm",
    "zeg",          "video",
    "rec_part3",    "axm",
    "bay",          "pmp",
    "kava",         "tridefmovie",
    "roq",          "xas",
    "lza",          "nvl",
    "noa",          "viewlet",
    "moov",         "tdt2",
    "mpe",          "ogx",
    "rvx",          "mvf",
    "hls",          "svi",
    "4xm",          "3gp2",
    "wm",           "moo",
    "rum",          "c2r",
    "hdmov",        "clk",
    "mpg2",         "buy",
    "ipr",          "qmx",
    "xlmv",         "mp4v",
    "px",           "stk",
    "nvavi",        "crv",
    "mp7",          "arcut",
    "xmm",          "siv",
    "dvsd",         "mcf",
    "qvt",          "bs4",
    "mhg",          "aec",
    "m21",          "scn",
    "mvr",          "tv",
    "qcif",         "el8",
    "jts",          "dpg",
    "vgx",          "pvr",
    "vp7",          "vcv",
    "dfv",          "tab",
    "h261",         "vp5",
    "cak",          "mp2v",
    "zrb",          "avb",
    "par",          "dv-avi",
    "mnv",          "wpe",
    "3ivx",         "qtvr",
    "hkm",          "dvdmedia",
    "grasp",        "ivr",
    "drc",          "gfp",
    "gdwx",         "pro",
    "fcm",          "trec",
    "tsv",          "xesc",
    "swf",
};
// An extension here reaches the video list and the audio lists alike, so a file such as "clip.asf"
// is matched by the long mask of VideoFilesFilter and by that of AudioFilesFilter. Moving an entry
// to another group changes which dialogs offer the file.
const char* const kGroupB[] = {
    "asf", "dat", "mka", "mod", "tod", "dv", "rec", "dcf", "bnk", "asx", "flm", "m2s", "seq", "mmp", "avr",
};
// Entries are bare extensions, because AppendMask supplies the "*." and the ";": an entry written
// as ".mp3" would come out as "*..mp3;". Nothing removes duplicates, so an extension that is also
// put into group A would stand twice in the first mask of AllFormatsFilter.
const char* const kGroupC[] = {
    "mp3",       "wav",   "m4a",         "m4b",  "m4p",     "m4r",   "wma",  "aac",       "ac3",      "ogg",
    "aif",       "aiff",  "mpa",         "flac", "au",      "cue",   "nsv",  "ra",        "ram",      "aa",
    "aax",       "amr",   "mp2",         "ape",  "mpc",     "qcp",   "dsf",  "mid",       "dff",      "wv",
    "voc",       "aifc",  "caf",         "dss",  "xm",      "dts",   "shn",  "opus",      "xwm",      "gsm",
    "i3pack",    "waptt", "3ga",         "cda",  "ocdf",    "wpl",   "zab",  "vdjsample", "2ch",      "arf",
    "mus",       "sesx",  "ds2",         "br25", "wem",     "nmf",   "sng",  "trm",       "nvf",      "sib",
    "xkr",       "ap4",   "br28",        "dvf",  "mscz",    "ses",   "pcm",  "alb",       "midi",     "xpak",
    "nwc",       "mxl",   "thd",         "snd",  "ytif",    "cdfs",  "ad4",  "moi",       "fsb",      "vox",
    "eac3",      "zvr",   "vdj",         "cdg",  "ajp",     "sdx",   "xsb",  "mgu",       "sgw",      "dlp",
    "sf2",       "oma",   "16",          "muk",  "ksf",     "mogg",  "msv",  "audionote", "sbk",      "ulaw",
    "wrf",       "fls",   "spx",         "uax",  "sabs",    "nki",   "musx", "h2song",    "nmsv",     "abm",
    "kmp",       "sd",    "aaf",         "acm",  "elastik", "br4",   "gpx",  "br5",       "cmf",      "rip",
    "vce",       "sf",    "svq",         "sgu",  "apex",    "nsmp",  "kar",  "vsb",       "gig",      "mx6",
    "rtm",       "mmm",   "fst",         "smf",  "hma",     "song",  "xwb",  "plp",       "dmpatch",  "vag",
    "record",    "h2p",   "kfn",         "la",   "sabl",    "ac7",   "sty",  "pc",        "cpa",      "ec3",
    "cdo",       "sfd",   "its",         "smp",  "xpf",     "dmkit", "gm",   "ove",       "cdr",      "tl",
    "sw",        "tsh",   "rx2",         "imf",  "vsq",     "sdir",  "efa",  "mfb",       "bmw",      "itz",
    "nist",      "sfr",   "swa",         "mp3a", "mtd",     "uvn",   "myr",  "vif",       "ngrr",     "rad",
    "g726",      "mp_",   "d00",         "ibk",  "fnf",     "sfark", "fzf",  "sdk",       "my",       "nak",
    "wax",       "wfp",   "w03",         "dau",  "krx",     "amz",   "w02",  "gog",       "xmi",      "dkd",
    "s3p",       "alc",   "omf",         "br27", "vm1",     "dtshd", "ang",  "dx7",       "dvc",      "ftc",
    "dls",       "bvf",   "dtm",         "kma",  "$ri",     "kam",   "dva",  "plm",       "svx",      "rex",
    "architect", "sd2f",  "weba",        "elp",  "sfz",     "vyf",   "dmf",  "s48",       "alaw",     "mld",
    "mv3",       "gbs",   "son",         "w07",  "rtttl",   "ckf",   "sts",  "mss",       "stem",     "adts",
    "nsp",       "mp1",   "exs",         "esu",  "fsc",     "s3m",   "puma", "brr",       "mff",      "aria",
    "mz",        "hsc",   "dig",         "nxt",  "nfm8",    "zax",   "tn7",  "mes",       "psi",      "uni",
    "aa3",       "xa",    "mx4",         "vy3",  "pttune",  "nst",   "w01",  "sbm",       "lso",      "sri",
    "dvw",       "ede",   "cs3",         "fsm",  "x3a",     "rf64",  "mk1",  "mww",       "sbg",      "tsl",
    "adg",       "dro",   "dr8",         "mkf",  "eda",     "dm1",   "lms",  "ly",        "laa",      "lvp",
    "669",       "iti",   "arl",         "rmp",  "rcp",     "oga",   "alw",  "uvd",       "wsx",      "g723",
    "minibank",  "nsla",  "sag",         "ckb",  "mct",     "bmu",   "cvs",  "mf3",       "mscx",     "sds",
    "efe",       "rmx",   "aob",         "hh",   "tak",     "niff",  "pno",  "mx1",       "rma",      "w64",
    "orc",       "xmz",   "smfmf",       "zaf",  "rhl",     "rol",   "swv",  "mwk",       "vsi",      "cdda",
    "sc2",       "sdat",  "gi!",         "xi",   "sg4",     "ad3",   "fc4",  "mjf",       "mgb",      "zik",
    "br29",      "xwma",  "x3v",         "isb",  "tvn",     "vgm",   "mo3",  "404",       "w06",      "koz",
    "vig",       "tks",   "mt_",         "sqt",  "dsd",     "xt",    "gdm",  "mg2",       "svd",      "w7v",
    "afc",       "sd2",   "dmptrn",      "ams",  "sxt",     "spd",   "wave", "edk",       "m3v",      "w7a",
    "evx",       "nbs",   "camelsounds", "odd",  "edv",     "sa1",   "m3a",  "eol",       "rockwell", "rso",
    "bwf",       "sn",    "nwp",         "vbk",  "gpbank",  "rmj",   "rhp",  "mls",       "ssdl",     "erg",
    "vy4",       "sonic", "bam",         "v8",   "emb",     "ss3",   "xvag", "ofs",       "wfd",      "sg2",
    "snc",       "32",    "tqd",         "krz",  "cmo",     "msq",   "vm",   "raw",       "glue",     "vqf",
    "bww",       "pw3",   "s",           "ea",   "vmo",     "a3s",   "rfl",  "dkt",       "alac",     "jo",
    "stz",       "aud",   "mt2",         "bn",   "atp",     "ftm",   "uvo",  "vab",       "rsn",      "cpt",
    "abc",       "rix",   "agm",         "ptb",  "es",      "mp3g",  "lam",  "akai",      "dtg",      "hsb",
    "jlw",       "efq",   "dfh",         "ad2",  "mg4",     "oxm",   "w05",  "ca3",       "w04",      "aupreset",
    "bgp",       "nbkt",  "n3a",         "x0v",  "tta",     "brstm",
};
// These patterns appear in AllFormatsFilter but not in AudioFilesFilter, although both show the
// same audio description. An entry may hold a dot of its own: "stem.mp4" becomes "*.stem.mp4;",
// which lets the audio mask match "a.stem.mp4" without matching every "*.mp4". Letter case is kept
// as written ("PSS", "ANM"), so code that compares extensions has to ignore case if "pss" is to
// match.
const char* const kGroupD[] = {
    "mp4a", "stem.mp4", "mpega", "mpga",  "act", "mmf", "anim", "8svx", "jls",  "vmd", "mve", "aea", "at3",
    "duk",  "fap",      "htk",   "ircam", "paf", "nut", "vmf",  "dump", "cmp",  "nuv", "avs", "smk", "thp",
    "j2k",  "dnxhd",    "PSS",   "mrec",  "dpx", "exr", "jpx",  "xma",  "pcap", "amf", "ANM", "bfi", "smo",
    "tgr",  "dee",      "cdxl",  "dfa",   "APC", "c93", "CMV",  "dct",  "tgq",  "gdv", "gjd", "JV",  "txd",
    "UMV",  "ptx",      "YOP",   "skm",   "4kn", "5kn", "5ks",  "MVI",  "pva",  "p64", "pct", "cap", "dmskm",
    "g722", "lxf",      "mlp",   "ppm",   "pvf", "sbc", "tmf",  "ty+",  "ub",   "vsr",
};

// Appends one pattern for each table entry, in table order, to whatever the mask already holds.
// Taking the array by reference lets the compiler supply its length N, so a table can grow or
// shrink without a count to maintain; a plain pointer would lose that length. For {"asf", "dat"}
// it adds "*.asf;*.dat;".
template <size_t N> void AppendMask(std::string& mask, const char* const (&exts)[N]) {
    for (const char* e : exts) {
        mask += "*.";
        mask += e;
        // The entry of fap carries a blank before its ";".
        mask += std::string(e) == "fap" ? " ;" : ";";
    }
}

// Joins the chosen groups in the fixed order A, B, C, D, then the single "bin" pattern. Since each
// pattern brings its own ";", groups can be joined without a separator and leaving one out leaves
// no gap. The full mask therefore starts with "*.wtv;" and ends with "*.bin;", while a mask
// without group A but with B starts with "*.asf;". With every flag false the result is empty.
std::string Mask(bool a, bool b, bool c, bool d, bool e) {
    std::string m;
    if (a) AppendMask(m, kGroupA);
    if (b) AppendMask(m, kGroupB);
    if (c) AppendMask(m, kGroupC);
    if (d) AppendMask(m, kGroupD);
    if (e) m += "*.bin;";
    return m;
}

// The description is display text kept apart from the mask: it names only part of the extensions,
// and changing it does not change which files match. It must not contain "|", since that character
// divides the fields of a filter and an extra one would shift every later description and mask by
// one place.
const char* const kAllDesc =
    "All Supported Formats(*.wtv;*.ogv;*.mxf;*.vro;*.webm;*.divx;*.avi;*.mp4;*.mpg;*.mpeg;*.vob;*.3gp;*.3g2;*.wmv;"
    "*.asf;*.rm;*.rmvb;*.dat;*.mov;*.flv;*.f4v;*.dvr-ms;*.h.264;*.mts;*.m2ts;*.m2t;*.tp;*.trp;*.ts;*.mkv;*.tivo;"
    "*.mka;*.m4v;*.mp3;*.wav;*.mod;*.tod;*.m4a;*.m4b;*.m4p;*.m4r;*.wma;*.aac;*.ac3;*.ogg;*.aif;*.aiff;*.mpa;*.flac;"
    "*.au;*.cue;*.dv;*.nsv;*.ra;*.ram;*.aa;*.aax;*.amr;*.mp2;*.ape;*.dav;*.g2m;*.lvf;*.bik;*.trp;*.qt;*.smv;*.ismv;"
    "*.amv;*.mpc;*.qcp;*.aa;*.dsf;*.mid;*.dff;*.wv;*.voc;*.aifc;*.caf;*.dss;*.xm;*.dts;*.shn;*.opus;*.xwm;*.gsm;)";
// Serves both AllFormatsFilter and VideoFilesFilter, so an edit shows in both dialogs. The text is
// not derived from the tables: "*.wtv", for example, is in the video mask but is not named here.
const char* const kVideoDesc =
    "All Supported Video Formats(*.webm;*.divx;*.avi;*.mp4;*.mpg;*.mpeg;*.vob;*.3gp;*.3g2;*.wmv;*.asf;*.rm;*.rmvb;"
    "*.dat;*.mov;*.flv;*.f4v;*.dvr-ms;*.h.264;*.mts;*.m2ts;*.m2t;*.tp;*.trp;*.ts;*.mkv;*.tivo;*.mka;*.m4v;*.dav;"
    "*.g2m;*.lvf;*.bik;*.trp;*.qt;*.smv;*.ismv;*.amv;)";
// Shared by two entries whose masks differ: the one in AllFormatsFilter includes group D, the one
// in AudioFilesFilter does not.
const char* const kAudioDesc =
    "All Supported Audio Formats(*.mp3;*.wav;*.mod;*.tod;*.m4a;*.m4b;*.m4p;*.m4r;*.wma;*.aac;*.ac3;*.ogg;*.aif;"
    "*.aiff;*.mpa;*.flac;*.au;*.cue;*.dv;*.nsv;*.ra;*.ram;*.aa;*.aax;*.amr;*.mp2;*.ape;*.mpc;*.qcp;*.aa;*.dsf;*.mid;"
    "*.dff;*.wv;*.voc;*.aifc;*.caf;*.dss;*.xm;*.dts;*.shn;*.opus;*.xwm;*.gsm;)";

// Entries 4 to 12 of AllFormatsFilter (description, mask).
const char* const kShort[][2] = {
    {"Apple Video file (*.m4v)", "*.m4v"},
    {"Apple Music files (*.m4a;*.m4b;*.m4p;*.m4r)", "*.m4a;*.m4b;*.m4p;*.m4r"},
    {"Apple Ringtome (*.m4r)", "*.m4r"},
    {"Quick Time files (*.mov)", "*.mov"},
    {"Windows Media video (*.wmv;*.asf)", "*.wmv;*.asf"},
    {"Microsoft Digital Video Recorder (*.dvr-ms)", "*.dvr-ms"},
    {"Lossless Audio files (*.wav;*.ape;*.flac)", "*.wav;*.ape;*.flac"},
    {"High-definition files (*.mts;*.ts;*.m2ts;*.m2t;*.tp;*.trp)", "*.mts;*.ts;*.m2ts;*.m2t;*.tp;*.trp"},
    {"All Files (*.*)", "*.*"},
};

// The one place where a description and its mask are paired. No bar is added at the end, so
// callers put "|" between entries themselves.
std::string Entry(const std::string& desc, const std::string& mask) {
    return desc + "|" + mask;
}

// Takes the entry's position in AllFormatsFilter, counted from 1, where the three long entries
// hold positions 1 to 3. Subtracting 4 gives the table row: entry 4 reads row 0 ("*.m4v") and
// entry 12 reads row 8 ("*.*"). The number is not checked, so it must stay within 4 to 12, and
// inserting a row in the middle of kShort renumbers the entries that the video and audio filters
// pick by number.
std::string Short(int entry) { // entry 4 .. 12
    return Entry(kShort[entry - 4][0], kShort[entry - 4][1]);
}

} // namespace

// The returned reference stays valid until the program's static objects are destroyed, so callers
// need not copy the text. The same holds for the other two filters.
const std::string& AllFormatsFilter() {
    // The lambda runs once, on the first call, and C++ makes that initialisation happen once even
    // if several threads arrive together. Later calls only return the stored string, which matters
    // as the tables hold hundreds of entries.
    static const std::string f = [] {
        std::string s = Entry(kAllDesc, Mask(true, true, true, true, true)) + "|" +
                        Entry(kVideoDesc, Mask(true, true, false, false, false)) + "|" +
                        Entry(kAudioDesc, Mask(false, true, true, true, false));
        // Each round puts the bar before its entry, so the text has none at the end. Three long
        // and nine short entries make twelve pairs, that is 24 fields divided by 23 bars. The
        // bounds have to follow the size of kShort.
        for (int i = 4; i <= 12; ++i)
            s += "|" + Short(i);
        return s;
    }();
    return f;
}

// Six entries: the long video mask, then the short ones for m4v, mov, wmv/asf, dvr-ms and the
// high-definition files. "All Files" (entry 12) is not among them, so this filter has no "*.*"
// choice.
const std::string& VideoFilesFilter() {
    static const std::string f = Entry(kVideoDesc, Mask(true, true, false, false, false)) + "|" + Short(4) + "|" +
                                 Short(7) + "|" + Short(8) + "|" + Short(9) + "|" + Short(11);
    return f;
}

// Four entries: the long audio mask from groups B and C, then Apple music, ringtones and the
// lossless files. As in the video filter there is no "*.*" choice.
const std::string& AudioFilesFilter() {
    static const std::string f =
        Entry(kAudioDesc, Mask(false, true, true, false, false)) + "|" + Short(5) + "|" + Short(6) + "|" + Short(10);
    return f;
}

// The size of the turn is ignored: a delta of 120 and one of 240 both give -30. A delta of 0 is
// not positive and so gives 30, which means a caller should ask only when the wheel has really
// turned.
int WheelStep(int delta) {
    return delta > 0 ? -30 : 30;
}

// The pop-up list is asked first, so it takes the wheel while it can scroll, even if the task list
// could scroll too. With a visible panel and a visible bar showing 200 of 500, the answer is
// wtPopupBar. If the same bar shows 500 of 500, the wheel goes on to the task list although the
// pop-up is open.
TWheelTarget WheelTarget(bool popupPanelVisible, const TWheelBar& popupBar, const TWheelBar& listBar) {
    if (popupBar.Visible && popupBar.ShowHeight < popupBar.MaxHeight && popupPanelVisible)
        return TWheelTarget::wtPopupBar;
    // Only the heights decide here; the Visible flag of the list's bar is not consulted. Equal
    // heights mean there is nothing to scroll, hence the strict comparison.
    if (listBar.ShowHeight < listBar.MaxHeight) return TWheelTarget::wtListBar;
    return TWheelTarget::wtNone;
}

// The limits themselves still keep the panel open: at (850, 550) the result is false, at (851,
// 550) or (850, 549) it is true. The panel therefore stays only while x is at most 850 and y is at
// least 550.
bool CollapsesCompressPanel(int x, int y) {
    return x > 850 || y < 550;
}

// Only the lower limit moves with the panel. With a height of 200 the menu stays for y from 400 to
// 650 and x from 960 up, so (960, 650) keeps it and (960, 651) hides it.
bool HidesEndMenu(int x, int y, int panelHeight) {
    return x < 960 || y < 400 || y > panelHeight + 450;
}

// The 30 pixels of slack apply above and below but not at the sides, and all edges count as
// inside. For left 100, top 100, width 200 and height 50, the list stays open for x from 100 to
// 300 and y from 70 to 180.
bool ClosesPopupList(int x, int y, int left, int top, int width, int height) {
    return x < left || x > left + width || y < top - 30 || y > top + height + 30;
}

// The root is joined as it stands, so it must already end with "/": "/data/" gives
// "/data/OutputVideo/". The folder is only looked for, not created, and the program folder is
// returned without a check of its own.
std::string DefaultOutputFolder(const std::string& outputRoot, const std::string& programFolder) {
    const std::string def = outputRoot + "OutputVideo/";
    // Without the test for an empty root, the path would be the relative "OutputVideo/" and would
    // be looked up in whatever the current directory happens to be.
    if (!outputRoot.empty() && plat::DirectoryExists(def)) return def;
    return programFolder;
}

} // namespace converter
