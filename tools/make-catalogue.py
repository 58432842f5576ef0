#!/usr/bin/env python3
"""Writes the profile catalogue of the converter window from one table.

Output (committed; run this script again after editing the table):
  resources/format/format<code>.dat  one file per language, the same entries
                                     in the same order, names and
                                     descriptions translated
  resources/ProfileTiles.inc         the tile table of the picture generator
                                     (resources/ProfilePictures.cpp)

Catalogue lines: line 0 is never read; each entry is an opening line with
five quoted values (ID, Format, FourCC, Icon, categoryid), the value lines of
the profile, and two closing lines; the list ends at "</Product>".

Rules the values keep (the output-option builder and the output-parameter
dialog read them):
  - "Auto" and "Original" are the language's automatic texts; a list entry
    that begins with "C" ("Custom", never shown) stands second in the size,
    frame-rate and audio bit-rate lists and third in the video bit-rate list;
  - sizes W*H, bit rates "N kbps", frame rates "N fps", rates "N Hz", channel
    names as the dialog's channel table of each language;
  - encoders are names the builder maps (H264, H265, VP9, AV1, XVID, DIVX,
    the six ProRes names, AAC, MP3, AC3, Opus, Vorbis, FLAC, ALAC) or real
    encoder names (MPEG4, mpeg2video, MP2, PCM_S16LE, PCM_S24LE);
  - automatic size -1, automatic frame rate -1000 (thousandths), automatic
    bit rates -1; an audio profile has the size list "0*0" and size 0 x 0;
  - categories 2 to 25 all used (renumbering closes gaps), at most 30 a page;
  - an AudioEnclist always.
"""
import os
import sys

LANGS = ["en", "de", "fr", "es", "jp", "chs", "cht"]

# The automatic choices (language texts "string_0073" and "string_0074").
AUTO = dict(en="Auto", de="Automatisch", fr="Automatique", es="Automático", jp="自動", chs="自动", cht="自動")
ORIG = dict(en="Original", de="Original", fr="D'origine", es="Original", jp="オリジナル", chs="原始", cht="原始")
CUSTOM = "Custom"  # the custom-value marker, removed from the menus
# Channel names of the output-parameter dialog, by channel count.
CHAN = {
    "en": {1: "Mono", 2: "Stereo", 6: "5.1 surround", 8: "7.1 surround"},
    "de": {1: "Mono", 2: "Stereo", 6: "5.1 Surround-Sound", 8: "7.1 Surround-Sound"},
    "fr": {1: "Mono", 2: "Stéréo", 6: "5.1 surround", 8: "7.1 surround"},
    "es": {1: "Mono", 2: "Estéreo", 6: "5.1 Surround", 8: "7.1 Surround"},
    "jp": {1: "モノラル", 2: "ステレオ", 6: "5.1chサラウンド", 8: "7.1chサラウンド"},
    "chs": {1: "单声道", 2: "双声道立体声", 6: "5.1环绕立体声", 8: "7.1环绕立体声"},
    "cht": {1: "單聲道", 2: "雙聲道立體聲", 6: "5.1環繞立體聲", 8: "7.1環繞立體聲"},
}


def T(en, de, fr, es, jp, chs, cht):
    return dict(en=en, de=de, fr=fr, es=es, jp=jp, chs=chs, cht=cht)


# --- choice lists (tokens A, B, C and channel counts are put per language) --
def kbps(*v):
    return ["%s kbps" % x for x in v]


def fps(*v):
    return ["%s fps" % x for x in v]


def hz(*v):
    return ["%d Hz" % x for x in v]


RES_STD = ["A", "C", "640*360", "720*480", "1280*720", "1920*1080", "2560*1440", "3840*2160"]
RES_SD = ["A", "C", "320*240", "640*360", "720*480", "720*576", "1280*720", "1920*1080"]
FPS_STD = ["A", "C"] + fps("23.976", "24", "25", "29.97", "30", "50", "59.94", "60")
FPS_30 = ["A", "C"] + fps("23.976", "24", "25", "29.97", "30")
VBR_STD = ["A", "B", "C"] + kbps(1000, 2000, 3000, 4000, 6000, 8000, 12000, 16000)
VBR_HI = ["A", "B", "C"] + kbps(8000, 12000, 16000, 20000, 30000, 40000, 60000)
VBR_AUTO = ["A"]
ABR_AAC = ["A", "C"] + kbps(96, 128, 160, 192, 256, 320)
ABR_AC3 = ["A", "C"] + kbps(192, 256, 384, 448, 640)
ABR_MP3 = ["A", "C"] + kbps(96, 128, 160, 192, 256, 320)
ABR_OPUS = ["A", "C"] + kbps(64, 96, 128, 160, 192, 256)
ABR_AUTO = ["A"]
SR_STD = ["A"] + hz(32000, 44100, 48000)
SR_FLV = ["A"] + hz(22050, 44100)
SR_48 = ["A"] + hz(48000)
SR_HI = ["A"] + hz(44100, 48000, 96000)
CH_SURR = ["A", 1, 2, 6]
CH_SURR8 = ["A", 1, 2, 6, 8]
CH_ST = ["A", 1, 2]

AE_MP4 = ["A", "AAC", "MP3", "AC3"]
AE_MKV = ["A", "AAC", "AC3", "Opus", "Vorbis", "FLAC", "MP3"]
AE_MOV = ["A", "AAC", "PCM_S16LE", "ALAC"]
AE_AVI = ["A", "MP3", "AC3"]
AE_MPG = ["A", "MP2", "AC3"]
AE_WEBM = ["A", "Vorbis"]
AE_AAC = ["A", "AAC"]
AE_AUTO = ["A"]
VE_MP4 = ["A", "H264", "H265", "MPEG4"]
VE_MKV = ["A", "H264", "H265", "VP9", "AV1"]
VE_MOV = ["A", "H264", "H265", "ProRes 422", "ProRes 422 HQ"]
VE_PRORES = ["ProRes 422 Proxy", "ProRes 422 LT", "ProRes 422", "ProRes 422 HQ", "ProRes 4444", "ProRes 4444 XQ"]
VE_AVI = ["A", "XVID", "DIVX", "MPEG4"]
VE_WEBM = ["A", "VP9", "AV1"]
VE_H264 = ["A", "H264"]
VE_DEV = ["A", "H264", "H265"]
VE_AUTO = ["A"]

def dot(v):
    """A number as the dialog writes it: no trailing zeros, "." as separator."""
    t = ("%.3f" % v).rstrip("0").rstrip(".")
    return t


def magnitude(tok):
    if isinstance(tok, int):
        return (1, tok)
    if tok in ("A", "B", "C"):
        return (0, "ABC".index(tok))
    head = tok.split(" ")[0]
    if "*" in head:
        a, b = head.split("*")
        return (1, int(a) * int(b), int(a))
    return (1, float(head))


def ensure(values, item):
    """The list with item added in its place (after the automatic and custom
    entries, by size), unless it holds it already."""
    if item in values:
        return values
    out = list(values)
    k = magnitude(item)
    for i, v in enumerate(out):
        if magnitude(v) > k:
            out.insert(i, item)
            return out
    return out + [item]


ENTRIES = []


def add(cat, ext, cap, glyph, big, label, name, desc, res, fr, vbr, abr, sr, ch, aenc, venc,
        w, h, vb, frame, srate, ab, chans, zoom="1", ae="", ve="", norm=0):
    # The profile's own values stand in its lists (the dialog shows them).
    if w > 0 and h > 0:
        res = ensure(res, "%d*%d" % (w, h))
    if vb > 0:
        vbr = ensure(vbr, "%d kbps" % (vb // 1000))
    if frame > 0:
        fr = ensure(fr, "%s fps" % dot(frame / 1000))
    if ab > 0:
        abr = ensure(abr, "%s kbps" % dot(ab / 1000))
    if srate > 0:
        sr = ensure(sr, "%d Hz" % srate)
    if chans in (1, 2, 6, 8):
        ch = ensure(ch, chans)
    ENTRIES.append(dict(id=0, ext=ext, cap=cap, icon="", cat=cat, name=name, desc=desc, res=res, fr=fr,
                        vbr=vbr, abr=abr, sr=sr, ch=ch, aenc=aenc, venc=venc, w=w, h=h, vb=vb, frame=frame,
                        srate=srate, ab=ab, chans=chans, zoom=zoom, ae=ae, ve=ve, norm=norm,
                        tile=[glyph, big, label]))


def video(ext, cap, label, name, desc, ve, ae, venc, aenc, w=-1, h=-1, vb=-1, frame=-1000, srate=-1, ab=-1,
          chans=-1, res=RES_STD, fr=FPS_STD, vbr=VBR_STD, abr=ABR_AAC, sr=SR_STD, ch=CH_SURR, zoom="1", norm=0,
          cat=2, glyph="film", big=None):
    add(cat, ext, cap, glyph, big if big is not None else cap, label, name, desc, res, fr, vbr, abr, sr, ch, aenc,
        venc, w, h, vb, frame, srate, ab, chans, zoom, ae, ve, norm)


# Words used in several names and descriptions.
VID = T("Video", "Video", "Vidéo", "Vídeo", "動画", "视频", "影片")

# --- Video -------------------------------------------------------------------
video(".mp4", "MP4", "H.264",
      T("MP4 Video (H.264, AAC)", "MP4-Video (H.264, AAC)", "Vidéo MP4 (H.264, AAC)", "Vídeo MP4 (H.264, AAC)",
        "MP4 動画 (H.264, AAC)", "MP4 视频 (H.264, AAC)", "MP4 影片 (H.264, AAC)"),
      T("The most widely played video file: phones, computers, TVs and the web",
        "Die am weitesten verbreitete Videodatei: für Smartphones, Computer, Fernseher und das Web",
        "Le fichier vidéo le plus répandu : téléphones, ordinateurs, téléviseurs et Web",
        "El archivo de vídeo más compatible: móviles, ordenadores, televisores y la web",
        "スマートフォン、パソコン、テレビ、Web で最も広く再生できる動画ファイル",
        "兼容性最广的视频文件：手机、电脑、电视和网页均可播放",
        "相容性最廣的影片檔：手機、電腦、電視與網頁皆可播放"),
      "H264", "AAC", VE_MP4, AE_MP4)
video(".mp4", "MP4", "HEVC",
      T("MP4 Video (HEVC, AAC)", "MP4-Video (HEVC, AAC)", "Vidéo MP4 (HEVC, AAC)", "Vídeo MP4 (HEVC, AAC)",
        "MP4 動画 (HEVC, AAC)", "MP4 视频 (HEVC, AAC)", "MP4 影片 (HEVC, AAC)"),
      T("H.265/HEVC: about half the size of H.264 at the same quality",
        "H.265/HEVC: bei gleicher Qualität etwa halb so groß wie H.264",
        "H.265/HEVC : environ moitié moins volumineux que le H.264 à qualité égale",
        "H.265/HEVC: aproximadamente la mitad de tamaño que H.264 con la misma calidad",
        "H.265/HEVC：同じ画質で H.264 のおよそ半分のサイズ",
        "H.265/HEVC：同等画质下体积约为 H.264 的一半",
        "H.265/HEVC：相同畫質下檔案約為 H.264 的一半"),
      "H265", "AAC", VE_MP4, AE_MP4)
video(".mkv", "MKV", "H.264",
      T("MKV Video (H.264)", "MKV-Video (H.264)", "Vidéo MKV (H.264)", "Vídeo MKV (H.264)",
        "MKV 動画 (H.264)", "MKV 视频 (H.264)", "MKV 影片 (H.264)"),
      T("Matroska file that keeps several audio tracks and subtitles",
        "Matroska-Datei, die mehrere Tonspuren und Untertitel aufnimmt",
        "Fichier Matroska pouvant contenir plusieurs pistes audio et sous-titres",
        "Archivo Matroska que admite varias pistas de audio y subtítulos",
        "複数の音声トラックと字幕を収められる Matroska ファイル",
        "可容纳多条音轨和字幕的 Matroska 文件",
        "可容納多條音軌與字幕的 Matroska 檔案"),
      "H264", "AAC", VE_MKV, AE_MKV)
video(".mkv", "MKV", "HEVC",
      T("MKV Video (HEVC)", "MKV-Video (HEVC)", "Vidéo MKV (HEVC)", "Vídeo MKV (HEVC)",
        "MKV 動画 (HEVC)", "MKV 视频 (HEVC)", "MKV 影片 (HEVC)"),
      T("Matroska with H.265/HEVC for small files of high quality",
        "Matroska mit H.265/HEVC für kleine Dateien in hoher Qualität",
        "Matroska en H.265/HEVC pour des fichiers compacts de haute qualité",
        "Matroska con H.265/HEVC para archivos pequeños de alta calidad",
        "H.265/HEVC による高画質で小さな Matroska ファイル",
        "采用 H.265/HEVC 的 Matroska，体积小、画质高",
        "採用 H.265/HEVC 的 Matroska，檔案小、畫質高"),
      "H265", "AAC", VE_MKV, AE_MKV)
video(".webm", "WEBM", "VP9",
      T("WebM Video (VP9, Vorbis)", "WebM-Video (VP9, Vorbis)", "Vidéo WebM (VP9, Vorbis)",
        "Vídeo WebM (VP9, Vorbis)", "WebM 動画 (VP9, Vorbis)", "WebM 视频 (VP9, Vorbis)", "WebM 影片 (VP9, Vorbis)"),
      T("Open format that every modern web browser plays",
        "Offenes Format, das jeder aktuelle Webbrowser abspielt",
        "Format ouvert lu par tous les navigateurs Web récents",
        "Formato abierto que reproducen todos los navegadores actuales",
        "最新の Web ブラウザーならどれでも再生できるオープンな形式",
        "所有新版网页浏览器都能播放的开放格式",
        "所有新版網頁瀏覽器都能播放的開放格式"),
      "VP9", "Vorbis", VE_WEBM, AE_WEBM, ch=CH_ST)
video(".webm", "WEBM", "AV1",
      T("WebM Video (AV1, Vorbis)", "WebM-Video (AV1, Vorbis)", "Vidéo WebM (AV1, Vorbis)",
        "Vídeo WebM (AV1, Vorbis)", "WebM 動画 (AV1, Vorbis)", "WebM 视频 (AV1, Vorbis)", "WebM 影片 (AV1, Vorbis)"),
      T("AV1: the newest open codec, the smallest files; encoding takes long",
        "AV1: der neueste offene Codec mit den kleinsten Dateien; das Kodieren dauert lange",
        "AV1 : le codec ouvert le plus récent, des fichiers minimes, mais un encodage lent",
        "AV1: el códec abierto más reciente y los archivos más pequeños; la codificación es lenta",
        "AV1：最新のオープンなコーデックでファイルは最小、ただしエンコードに時間がかかります",
        "AV1：最新的开放编码，文件最小，但编码耗时较长",
        "AV1：最新的開放編碼，檔案最小，但編碼耗時較長"),
      "AV1", "Vorbis", VE_WEBM, AE_WEBM, res=["A", "C", "640*360", "1280*720", "1920*1080", "3840*2160"], ch=CH_ST)
video(".mov", "MOV", "H.264",
      T("QuickTime MOV (H.264, AAC)", "QuickTime-MOV (H.264, AAC)", "QuickTime MOV (H.264, AAC)",
        "QuickTime MOV (H.264, AAC)", "QuickTime MOV (H.264, AAC)", "QuickTime MOV (H.264, AAC)",
        "QuickTime MOV (H.264, AAC)"),
      T("QuickTime movie for Mac, iPhone and video editing programs",
        "QuickTime-Film für Mac, iPhone und Videoschnittprogramme",
        "Film QuickTime pour Mac, iPhone et logiciels de montage",
        "Película QuickTime para Mac, iPhone y programas de edición",
        "Mac、iPhone、動画編集ソフト向けの QuickTime ムービー",
        "适用于 Mac、iPhone 和视频剪辑软件的 QuickTime 影片",
        "適用於 Mac、iPhone 與影片剪輯軟體的 QuickTime 影片"),
      "H264", "AAC", VE_MOV, AE_MOV)
for label, ve, en, de, fr, es, jp, chs, cht in [
    ("422", "ProRes 422",
     "Apple ProRes 422 for editing, PCM sound", "Apple ProRes 422 für den Schnitt, PCM-Ton",
     "Apple ProRes 422 pour le montage, son PCM", "Apple ProRes 422 para edición, sonido PCM",
     "編集用の Apple ProRes 422、PCM 音声", "用于剪辑的 Apple ProRes 422，PCM 音频",
     "用於剪輯的 Apple ProRes 422，PCM 音訊"),
    ("422 HQ", "ProRes 422 HQ",
     "Apple ProRes 422 HQ: higher data rate for grading and effects",
     "Apple ProRes 422 HQ: höhere Datenrate für Farbkorrektur und Effekte",
     "Apple ProRes 422 HQ : débit plus élevé pour l'étalonnage et les effets",
     "Apple ProRes 422 HQ: mayor velocidad de datos para etalonaje y efectos",
     "Apple ProRes 422 HQ：カラーグレーディングやエフェクト向けの高データレート",
     "Apple ProRes 422 HQ：更高码率，适合调色与特效",
     "Apple ProRes 422 HQ：更高位元率，適合調色與特效"),
    ("4444", "ProRes 4444",
     "Apple ProRes 4444 with full colour resolution and an alpha channel",
     "Apple ProRes 4444 mit voller Farbauflösung und Alphakanal",
     "Apple ProRes 4444 en pleine résolution de couleur, avec couche alpha",
     "Apple ProRes 4444 con resolución de color completa y canal alfa",
     "フル色解像度とアルファチャンネルを持つ Apple ProRes 4444",
     "全色度分辨率并带 Alpha 通道的 Apple ProRes 4444",
     "全色度解析度並帶 Alpha 色版的 Apple ProRes 4444")]:
    video(".mov", "MOV", "ProRes " + label,
          T("MOV ProRes %s" % label, "MOV ProRes %s" % label, "MOV ProRes %s" % label, "MOV ProRes %s" % label,
            "MOV ProRes %s" % label, "MOV ProRes %s" % label, "MOV ProRes %s" % label),
          T(en, de, fr, es, jp, chs, cht), ve, "PCM_S16LE", VE_PRORES, AE_MOV, vbr=VBR_AUTO, srate=48000,
          sr=SR_48, big="MOV")
video(".avi", "AVI", "Xvid",
      T("AVI Video (Xvid, MP3)", "AVI-Video (Xvid, MP3)", "Vidéo AVI (Xvid, MP3)", "Vídeo AVI (Xvid, MP3)",
        "AVI 動画 (Xvid, MP3)", "AVI 视频 (Xvid, MP3)", "AVI 影片 (Xvid, MP3)"),
      T("AVI with MPEG-4 Part 2 for older players and TVs",
        "AVI mit MPEG-4 Part 2 für ältere Player und Fernseher",
        "AVI en MPEG-4 Part 2 pour les lecteurs et téléviseurs anciens",
        "AVI con MPEG-4 Part 2 para reproductores y televisores antiguos",
        "古いプレーヤーやテレビ向けの MPEG-4 Part 2 による AVI",
        "采用 MPEG-4 Part 2 的 AVI，适合老式播放器和电视",
        "採用 MPEG-4 Part 2 的 AVI，適合舊型播放器與電視"),
      "XVID", "MP3", VE_AVI, AE_AVI, res=RES_SD, vbr=VBR_STD, abr=ABR_MP3, ch=CH_ST)
video(".mpg", "MPG", "MPEG-2",
      T("MPEG-2 Video (MPG)", "MPEG-2-Video (MPG)", "Vidéo MPEG-2 (MPG)", "Vídeo MPEG-2 (MPG)",
        "MPEG-2 動画 (MPG)", "MPEG-2 视频 (MPG)", "MPEG-2 影片 (MPG)"),
      T("MPEG-2 program stream as on DVDs, with MP2 or AC-3 sound",
        "MPEG-2-Programmstrom wie auf DVDs, mit MP2- oder AC-3-Ton",
        "Flux programme MPEG-2 comme sur les DVD, son MP2 ou AC-3",
        "Flujo de programa MPEG-2 como en los DVD, con sonido MP2 o AC-3",
        "DVD と同じ MPEG-2 プログラムストリーム、音声は MP2 または AC-3",
        "与 DVD 相同的 MPEG-2 节目流，音频为 MP2 或 AC-3",
        "與 DVD 相同的 MPEG-2 節目串流，音訊為 MP2 或 AC-3"),
      "mpeg2video", "MP2", ["A", "mpeg2video"], AE_MPG, w=720, h=576, vb=6000000, srate=48000, ab=224000,
      res=["A", "C", "720*480", "720*576", "1280*720", "1920*1080"], fr=["A", "C"] + fps("23.976", "25", "29.97"),
      vbr=["A", "B", "C"] + kbps(2000, 4000, 6000, 8000), abr=["A", "C"] + kbps(128, 192, 224, 256, 384),
      sr=SR_48, ch=CH_SURR)
for norm, lab, en, de, fr, es, jp, chs, cht in [
    (1, "PAL", "DVD-Video PAL (VOB)", "DVD-Video PAL (VOB)", "DVD-Vidéo PAL (VOB)", "DVD-Vídeo PAL (VOB)",
     "DVD-Video PAL (VOB)", "DVD 视频 PAL (VOB)", "DVD 影片 PAL (VOB)"),
    (2, "NTSC", "DVD-Video NTSC (VOB)", "DVD-Video NTSC (VOB)", "DVD-Vidéo NTSC (VOB)", "DVD-Vídeo NTSC (VOB)",
     "DVD-Video NTSC (VOB)", "DVD 视频 NTSC (VOB)", "DVD 影片 NTSC (VOB)")]:
    video(".vob", "VOB", lab, T(en, de, fr, es, jp, chs, cht),
          T("DVD files for burning, in the %s television norm" % lab,
            "DVD-Dateien zum Brennen, in der Fernsehnorm %s" % lab,
            "Fichiers DVD à graver, à la norme de télévision %s" % lab,
            "Archivos de DVD para grabar, con la norma de televisión %s" % lab,
            "ディスク作成用の DVD ファイル (%s 方式)" % lab,
            "用于刻录的 DVD 文件（%s 制式）" % lab,
            "用於燒錄的 DVD 檔案（%s 制式）" % lab),
          "", "", VE_AUTO, AE_AUTO, res=["A"], fr=["A"], vbr=VBR_AUTO, abr=ABR_AUTO, sr=["A"], ch=["A"],
          norm=norm, glyph="disc")
video(".ts", "TS", "H.264",
      T("MPEG-TS Video (H.264, AAC)", "MPEG-TS-Video (H.264, AAC)", "Vidéo MPEG-TS (H.264, AAC)",
        "Vídeo MPEG-TS (H.264, AAC)", "MPEG-TS 動画 (H.264, AAC)", "MPEG-TS 视频 (H.264, AAC)",
        "MPEG-TS 影片 (H.264, AAC)"),
      T("Transport stream as used by broadcast, set-top boxes and cameras",
        "Transportstrom wie bei Rundfunk, Receivern und Kameras",
        "Flux de transport utilisé par la télédiffusion, les décodeurs et les caméscopes",
        "Flujo de transporte como en la televisión, los descodificadores y las cámaras",
        "放送、セットトップボックス、ビデオカメラで使われるトランスポートストリーム",
        "广播、机顶盒和摄像机使用的传输流",
        "廣播、機上盒與攝影機使用的傳輸串流"),
      "H264", "AAC", VE_DEV, ["A", "AAC", "AC3", "MP2"])
video(".m4v", "M4V", "H.264",
      T("M4V Video (H.264, AAC)", "M4V-Video (H.264, AAC)", "Vidéo M4V (H.264, AAC)", "Vídeo M4V (H.264, AAC)",
        "M4V 動画 (H.264, AAC)", "M4V 视频 (H.264, AAC)", "M4V 影片 (H.264, AAC)"),
      T("MPEG-4 video as used by iTunes and the Apple TV app",
        "MPEG-4-Video wie bei iTunes und der Apple TV App",
        "Vidéo MPEG-4 utilisée par iTunes et l'app Apple TV",
        "Vídeo MPEG-4 como el de iTunes y la app Apple TV",
        "iTunes や Apple TV アプリで使われる MPEG-4 動画",
        "iTunes 和 Apple TV 应用使用的 MPEG-4 视频",
        "iTunes 與 Apple TV App 使用的 MPEG-4 影片"),
      "H264", "AAC", VE_DEV, AE_MP4)
video(".flv", "FLV", "H.264",
      T("Flash Video FLV (H.264, AAC)", "Flash-Video FLV (H.264, AAC)", "Vidéo Flash FLV (H.264, AAC)",
        "Vídeo Flash FLV (H.264, AAC)", "Flash Video FLV (H.264, AAC)", "Flash 视频 FLV (H.264, AAC)",
        "Flash 影片 FLV (H.264, AAC)"),
      T("FLV for streaming servers and older web players",
        "FLV für Streaming-Server und ältere Web-Player",
        "FLV pour les serveurs de diffusion et les anciens lecteurs Web",
        "FLV para servidores de streaming y reproductores web antiguos",
        "ストリーミングサーバーや古い Web プレーヤー向けの FLV",
        "适用于流媒体服务器和旧版网页播放器的 FLV",
        "適用於串流伺服器與舊版網頁播放器的 FLV"),
      "H264", "AAC", VE_H264, ["A", "AAC", "MP3"], sr=SR_FLV, ch=CH_ST, srate=44100)
video(".3gp", "3GP", "MPEG-4",
      T("3GP Mobile Video", "3GP-Handyvideo", "Vidéo mobile 3GP", "Vídeo para móvil 3GP",
        "3GP 携帯動画", "3GP 手机视频", "3GP 手機影片"),
      T("Small video for simple mobile phones: MPEG-4, AAC mono 8 kHz",
        "Kleines Video für einfache Handys: MPEG-4, AAC mono 8 kHz",
        "Petite vidéo pour téléphones simples : MPEG-4, AAC mono 8 kHz",
        "Vídeo pequeño para móviles sencillos: MPEG-4, AAC mono 8 kHz",
        "シンプルな携帯電話向けの小さな動画：MPEG-4、AAC モノラル 8 kHz",
        "适合普通手机的小尺寸视频：MPEG-4，AAC 单声道 8 kHz",
        "適合一般手機的小尺寸影片：MPEG-4，AAC 單聲道 8 kHz"),
      "MPEG4", "AAC", ["MPEG4", "H264"], AE_AAC, w=320, h=240, vb=384000, frame=15000, srate=8000, chans=1,
      res=["A", "C", "176*144", "320*240", "352*288"], fr=["A", "C"] + fps("12", "15", "25", "29.97"),
      vbr=["A", "B", "C"] + kbps(128, 256, 384, 512), abr=["A"], sr=hz(8000), ch=[1])
video(".gif", "GIF", "Animation",
      T("Animated GIF", "Animiertes GIF", "GIF animé", "GIF animado", "GIF アニメーション", "GIF 动画", "GIF 動畫"),
      T("Short moving picture without sound, for chats and web pages",
        "Kurzes bewegtes Bild ohne Ton, für Chats und Webseiten",
        "Courte image animée sans son, pour les messageries et les pages Web",
        "Imagen animada breve y sin sonido, para chats y páginas web",
        "チャットや Web ページ向けの音声なしの短いアニメーション",
        "无声音的短动画，适合聊天和网页",
        "無聲的短動畫，適合聊天與網頁"),
      "", "", VE_AUTO, AE_AUTO, w=480, h=270, frame=10000,
      res=["A", "C", "320*180", "480*270", "640*360"], fr=["A", "C"] + fps("5", "10", "12", "15"), vbr=VBR_AUTO,
      abr=ABR_AUTO, sr=["A"], ch=["A"], glyph="picture")
video(".wmv", "WMV", "WMV 8",
      T("Windows Media Video (WMV)", "Windows Media Video (WMV)", "Windows Media Video (WMV)",
        "Windows Media Video (WMV)", "Windows Media Video (WMV)", "Windows Media 视频 (WMV)",
        "Windows Media 影片 (WMV)"),
      T("WMV and WMA for Windows Media Player and older PCs",
        "WMV und WMA für den Windows Media Player und ältere PCs",
        "WMV et WMA pour le Lecteur Windows Media et les PC anciens",
        "WMV y WMA para el Reproductor de Windows Media y PC antiguos",
        "Windows Media Player や古い PC 向けの WMV と WMA",
        "适用于 Windows Media Player 和旧电脑的 WMV 与 WMA",
        "適用於 Windows Media Player 與舊電腦的 WMV 與 WMA"),
      "", "", VE_AUTO, AE_AUTO, res=RES_SD, abr=["A", "C"] + kbps(64, 96, 128, 192), ch=CH_ST)
video(".ogv", "OGV", "Theora",
      T("Ogg Video (Theora, Vorbis)", "Ogg-Video (Theora, Vorbis)", "Vidéo Ogg (Theora, Vorbis)",
        "Vídeo Ogg (Theora, Vorbis)", "Ogg 動画 (Theora, Vorbis)", "Ogg 视频 (Theora, Vorbis)",
        "Ogg 影片 (Theora, Vorbis)"),
      T("Free Ogg format for open-source players",
        "Freies Ogg-Format für quelloffene Player",
        "Format libre Ogg pour les lecteurs libres",
        "Formato libre Ogg para reproductores de código abierto",
        "オープンソースのプレーヤー向けの自由な Ogg 形式",
        "适用于开源播放器的自由 Ogg 格式",
        "適用於開源播放器的自由 Ogg 格式"),
      "", "Vorbis", VE_AUTO, ["A", "Vorbis"], res=RES_SD, abr=ABR_MP3, ch=CH_ST)

# --- 4K/HD -------------------------------------------------------------------
HD_SIZES = {"4K": (3840, 2160), "2K": (2560, 1440), "1080p": (1920, 1080), "720p": (1280, 720)}
HDW = T("Video", "Video", "Vidéo", "Vídeo", "動画", "视频", "影片")
for cap, size, codec, ve, ext, vb, frame, en, de, fr, es, jp, chs, cht in [
    ("4K", "4K", "H.264", "H264", ".mp4", 40000000, -1000,
     "For 4K screens and players that do not decode HEVC", "Für 4K-Bildschirme und Player ohne HEVC",
     "Pour les écrans et lecteurs 4K qui ne décodent pas le HEVC", "Para pantallas y reproductores 4K sin HEVC",
     "HEVC 非対応の 4K 画面やプレーヤー向け", "适合不支持 HEVC 的 4K 屏幕和播放器", "適合不支援 HEVC 的 4K 螢幕與播放器"),
    ("4K", "4K", "HEVC", "H265", ".mp4", 20000000, -1000,
     "Ultra HD in half the size of H.264", "Ultra HD in halber Größe gegenüber H.264",
     "Ultra HD deux fois plus compact qu'en H.264", "Ultra HD con la mitad de tamaño que en H.264",
     "H.264 の半分のサイズで Ultra HD", "以 H.264 一半的体积实现超高清", "以 H.264 一半的檔案大小呈現超高畫質"),
    ("4K60", "4K", "HEVC", "H265", ".mp4", 35000000, 60000,
     "Ultra HD at 60 frames per second for sport and games", "Ultra HD mit 60 Bildern pro Sekunde für Sport und Spiele",
     "Ultra HD à 60 images par seconde pour le sport et les jeux", "Ultra HD a 60 fotogramas por segundo para deporte y juegos",
     "スポーツやゲーム向けの 60 fps の Ultra HD", "60 帧每秒的超高清，适合体育和游戏", "每秒 60 格的超高畫質，適合運動與遊戲"),
    ("4K", "4K", "HEVC", "H265", ".mkv", 20000000, -1000,
     "Ultra HD in Matroska, room for several audio tracks", "Ultra HD in Matroska, Platz für mehrere Tonspuren",
     "Ultra HD en Matroska, avec plusieurs pistes audio possibles", "Ultra HD en Matroska, con espacio para varias pistas de audio",
     "複数の音声トラックを収められる Matroska の Ultra HD", "Matroska 封装的超高清，可容纳多条音轨", "Matroska 封裝的超高畫質，可容納多條音軌"),
    ("4K", "4K", "VP9", "VP9", ".webm", 18000000, -1000,
     "Ultra HD for web browsers", "Ultra HD für Webbrowser", "Ultra HD pour les navigateurs Web",
     "Ultra HD para navegadores web", "Web ブラウザー向けの Ultra HD", "适合网页浏览器的超高清", "適合網頁瀏覽器的超高畫質"),
    ("4K", "4K", "AV1", "AV1", ".webm", 12000000, -1000,
     "Ultra HD with the most efficient open codec; slow to encode", "Ultra HD mit dem effizientesten offenen Codec; langsame Kodierung",
     "Ultra HD avec le codec ouvert le plus efficace ; encodage lent", "Ultra HD con el códec abierto más eficiente; codificación lenta",
     "最も効率的なオープンコーデックによる Ultra HD（エンコードは低速）", "采用最高效开放编码的超高清，编码较慢", "採用最高效開放編碼的超高畫質，編碼較慢"),
    ("4K", "4K", "ProRes", "ProRes 422 HQ", ".mov", -1, -1000,
     "Ultra HD ProRes 422 HQ for editing", "Ultra HD in ProRes 422 HQ für den Schnitt",
     "Ultra HD en ProRes 422 HQ pour le montage", "Ultra HD en ProRes 422 HQ para edición",
     "編集用の Ultra HD ProRes 422 HQ", "用于剪辑的超高清 ProRes 422 HQ", "用於剪輯的超高畫質 ProRes 422 HQ"),
    ("1440p", "2K", "H.264", "H264", ".mp4", 16000000, -1000,
     "Quad HD for large monitors and phones", "Quad HD für große Monitore und Smartphones",
     "Quad HD pour les grands écrans et les téléphones", "Quad HD para monitores grandes y móviles",
     "大画面モニターやスマートフォン向けの Quad HD", "适合大显示器和手机的 2K 四倍高清", "適合大螢幕與手機的 2K 四倍高畫質"),
    ("1080p", "1080p", "H.264", "H264", ".mp4", 8000000, -1000,
     "Full HD that plays almost everywhere", "Full HD, das fast überall abspielbar ist",
     "Full HD lisible presque partout", "Full HD que se reproduce casi en cualquier parte",
     "ほぼどこでも再生できるフル HD", "几乎随处可播放的全高清", "幾乎隨處可播放的全高畫質"),
    ("1080p60", "1080p", "H.264", "H264", ".mp4", 12000000, 60000,
     "Full HD at 60 frames per second", "Full HD mit 60 Bildern pro Sekunde", "Full HD à 60 images par seconde",
     "Full HD a 60 fotogramas por segundo", "60 fps のフル HD", "60 帧每秒的全高清", "每秒 60 格的全高畫質"),
    ("1080p", "1080p", "HEVC", "H265", ".mp4", 5000000, -1000,
     "Full HD in small files", "Full HD in kleinen Dateien", "Full HD en fichiers compacts",
     "Full HD en archivos pequeños", "小さなファイルのフル HD", "体积小巧的全高清", "檔案小巧的全高畫質"),
    ("1080p", "1080p", "H.264", "H264", ".mkv", 8000000, -1000,
     "Full HD in Matroska", "Full HD in Matroska", "Full HD en Matroska", "Full HD en Matroska",
     "Matroska のフル HD", "Matroska 封装的全高清", "Matroska 封裝的全高畫質"),
    ("720p", "720p", "H.264", "H264", ".mp4", 5000000, -1000,
     "HD for smaller screens and quick uploads", "HD für kleinere Bildschirme und schnelles Hochladen",
     "HD pour les petits écrans et les envois rapides", "HD para pantallas pequeñas y subidas rápidas",
     "小さな画面や素早いアップロード向けの HD", "适合小屏幕和快速上传的高清", "適合小螢幕與快速上傳的高畫質"),
]:
    w, h = HD_SIZES[size]
    cont = ext[1:].upper()
    vname = "%s %s %s" % (cont, cap, codec)
    aenc = {".mp4": AE_MP4, ".mkv": AE_MKV, ".webm": AE_WEBM, ".mov": AE_MOV}[ext]
    venc = {".mp4": VE_MP4, ".mkv": VE_MKV, ".webm": VE_WEBM, ".mov": VE_PRORES}[ext]
    ae = {".webm": "Vorbis", ".mov": "PCM_S16LE"}.get(ext, "AAC")
    video(ext, "%s %s" % (cap, codec) if len(cap) + len(codec) < 10 else cap, codec,
          T(vname, vname, vname, vname, vname, vname, vname), T(en, de, fr, es, jp, chs, cht), ve, ae, venc, aenc,
          w=w, h=h, vb=vb, frame=frame, srate=48000, ab=-1 if ext == ".mov" else 192000, chans=-1,
          vbr=VBR_AUTO if ext == ".mov" else VBR_HI, sr=SR_48 if ext == ".mov" else SR_STD,
          ch=CH_ST if ext == ".webm" else CH_SURR, cat=3, glyph="hd",
          big=cap)

# --- Web -----------------------------------------------------------------------
WEB = [
    # site, label, w, h, zoom, kbit/s, fps, audio kbit/s, audio rate, English/... description
    ("YouTube", "1080p", 1920, 1080, "1", 8000, -1000, 384, 48000),
    ("YouTube", "4K", 3840, 2160, "1", 40000, -1000, 384, 48000),
    ("YouTube", "720p", 1280, 720, "1", 5000, -1000, 384, 48000),
    ("YouTube", "Shorts", 1080, 1920, "9:16", 8000, -1000, 384, 48000),
    ("Vimeo", "1080p", 1920, 1080, "1", 15000, -1000, 320, 48000),
    ("Vimeo", "4K", 3840, 2160, "1", 40000, -1000, 320, 48000),
    ("Facebook", "1080p", 1920, 1080, "1", 8000, 30000, 128, 48000),
    ("Instagram", "Reels", 1080, 1920, "9:16", 5000, 30000, 128, 44100),
    ("Instagram", "4:5", 1080, 1350, "4:5", 5000, 30000, 128, 44100),
    ("TikTok", "9:16", 1080, 1920, "9:16", 6000, 30000, 128, 44100),
    ("X", "1080p", 1920, 1080, "1", 8000, -1000, 128, 44100),
    ("LinkedIn", "1080p", 1920, 1080, "1", 8000, 30000, 192, 48000),
    ("Dailymotion", "1080p", 1920, 1080, "1", 6000, -1000, 192, 48000),
    ("Bilibili", "1080p", 1920, 1080, "1", 6000, -1000, 320, 48000),
]
for site, lab, w, h, zoom, vk, frame, ak, srate in WEB:
    what = {"Shorts": T("vertical Shorts", "Shorts im Hochformat", "Shorts verticaux", "Shorts verticales",
                        "縦型ショート", "竖屏 Shorts", "直式 Shorts"),
            "Reels": T("vertical Reels", "Reels im Hochformat", "Reels verticaux", "Reels verticales",
                       "縦型リール", "竖屏 Reels", "直式 Reels"),
            "4:5": T("portrait feed post 4:5", "Feed-Beitrag im Hochformat 4:5", "publication portrait 4:5",
                     "publicación vertical 4:5", "縦長のフィード投稿 4:5", "4:5 竖版动态帖子", "4:5 直式動態貼文"),
            "9:16": T("vertical video 9:16", "Hochformatvideo 9:16", "vidéo verticale 9:16", "vídeo vertical 9:16",
                      "縦型動画 9:16", "9:16 竖屏视频", "9:16 直式影片")}.get(lab, T(lab, lab, lab, lab, lab, lab, lab))
    tech = "H.264, %d×%d, %d kbps, AAC %d kbps" % (w, h, vk, ak)
    desc = {l: {"en": "Upload settings for %s, %s: %s", "de": "Upload-Einstellungen für %s, %s: %s",
                "fr": "Réglages d'envoi pour %s, %s : %s", "es": "Ajustes de subida para %s, %s: %s",
                "jp": "%s へのアップロード設定 (%s)：%s", "chs": "%s 上传设置（%s）：%s",
                "cht": "%s 上傳設定（%s）：%s"}[l] % (site, what[l], tech) for l in LANGS}
    nm = {l: "%s %s" % (site, what[l] if lab in ("Shorts", "Reels", "4:5", "9:16") else lab) for l in LANGS}
    if h > w:
        sizes = ["A", "C", "%d*%d" % (w, h)] if h != 1920 else ["A", "C", "720*1280", "1080*1920"]
    elif w == 3840:
        sizes = ["A", "C", "1920*1080", "2560*1440", "3840*2160"]
    else:
        sizes = ["A", "C", "1280*720", "1920*1080"]
    video(".mp4", site, lab, nm, desc, "H264", "AAC", VE_H264, AE_AAC, w=w, h=h, vb=vk * 1000, frame=frame,
          srate=srate, ab=ak * 1000, chans=2, res=sizes, vbr=VBR_HI if vk >= 8000 else VBR_STD,
          abr=["A", "C"] + kbps(128, 192, 256, 320, 384), sr=["A"] + hz(44100, 48000), ch=CH_ST, zoom=zoom,
          cat=4, glyph="web", big=site)
video(".webm", "WEBM", "HTML5",
      T("WebM for web pages (VP9)", "WebM für Webseiten (VP9)", "WebM pour pages Web (VP9)",
        "WebM para páginas web (VP9)", "Web ページ用 WebM (VP9)", "网页用 WebM (VP9)", "網頁用 WebM (VP9)"),
      T("Video for your own web page: VP9, 1280×720, Vorbis",
        "Video für die eigene Webseite: VP9, 1280×720, Vorbis",
        "Vidéo pour votre propre page Web : VP9, 1280×720, Vorbis",
        "Vídeo para tu propia página web: VP9, 1280×720, Vorbis",
        "自分の Web ページ用の動画：VP9、1280×720、Vorbis",
        "用于自建网页的视频：VP9，1280×720，Vorbis",
        "用於自架網頁的影片：VP9，1280×720，Vorbis"),
      "VP9", "Vorbis", VE_WEBM, AE_WEBM, w=1280, h=720, vb=2500000, srate=48000, ab=128000, chans=2,
      res=["A", "C", "640*360", "1280*720", "1920*1080"], ch=CH_ST, cat=4, glyph="web", big="HTML5")

# --- Audio -------------------------------------------------------------------


def audio(ext, cap, label, name, desc, ae, aenc, ab, srate, chans=-1, abr=ABR_AAC, sr=SR_STD, ch=CH_ST):
    add(5, ext, cap, "audio", cap, label, name, desc, ["0*0"], ["A"], ["A"], abr, sr, ch, aenc, [], 0, 0, -1,
        -1000, srate, ab, chans, "1", ae, "")


AUD = T("Audio", "Audio", "Audio", "Audio", "音声", "音频", "音訊")
audio(".mp3", "MP3", "192 kbps",
      T("MP3 Audio", "MP3-Audio", "Audio MP3", "Audio MP3", "MP3 音声", "MP3 音频", "MP3 音訊"),
      T("MP3 plays on every player and car radio", "MP3 läuft auf jedem Player und Autoradio",
        "Le MP3 se lit sur tous les baladeurs et autoradios", "El MP3 suena en cualquier reproductor y autorradio",
        "MP3 はあらゆるプレーヤーやカーオーディオで再生可能", "MP3 可在所有播放器和车载音响上播放",
        "MP3 可在所有播放器與車用音響上播放"),
      "MP3", ["A", "MP3"], 192000, 44100, abr=ABR_MP3)
audio(".mp3", "MP3", "320 kbps",
      T("MP3 Audio, highest quality", "MP3-Audio, höchste Qualität", "Audio MP3, qualité maximale",
        "Audio MP3, máxima calidad", "MP3 音声 (最高音質)", "MP3 音频（最高音质）", "MP3 音訊（最高音質）"),
      T("MP3 at 320 kbps", "MP3 mit 320 kbps", "MP3 à 320 kbps", "MP3 a 320 kbps", "320 kbps の MP3",
        "320 kbps 的 MP3", "320 kbps 的 MP3"),
      "MP3", ["A", "MP3"], 320000, 44100, abr=ABR_MP3)
audio(".aac", "AAC", "AAC-LC",
      T("AAC Audio", "AAC-Audio", "Audio AAC", "Audio AAC", "AAC 音声", "AAC 音频", "AAC 音訊"),
      T("Raw AAC stream: better than MP3 at the same bit rate",
        "Reiner AAC-Datenstrom: bei gleicher Bitrate besser als MP3",
        "Flux AAC brut : meilleur que le MP3 à débit égal",
        "Flujo AAC sin contenedor: mejor que MP3 a la misma tasa de bits",
        "AAC ストリーム：同じビットレートなら MP3 より高音質",
        "AAC 裸流：同等码率下音质优于 MP3",
        "AAC 原始串流：相同位元率下音質優於 MP3"),
      "AAC", ["A", "AAC"], 192000, 44100, ch=CH_SURR)
audio(".m4a", "M4A", "AAC",
      T("M4A Audio (AAC)", "M4A-Audio (AAC)", "Audio M4A (AAC)", "Audio M4A (AAC)", "M4A 音声 (AAC)",
        "M4A 音频 (AAC)", "M4A 音訊 (AAC)"),
      T("AAC in an MPEG-4 file, as used by iTunes and Apple Music",
        "AAC in einer MPEG-4-Datei, wie bei iTunes und Apple Music",
        "AAC dans un fichier MPEG-4, comme iTunes et Apple Music",
        "AAC en un archivo MPEG-4, como en iTunes y Apple Music",
        "iTunes や Apple Music と同じ MPEG-4 ファイルの AAC",
        "MPEG-4 文件中的 AAC，与 iTunes 和 Apple Music 相同",
        "MPEG-4 檔案中的 AAC，與 iTunes 和 Apple Music 相同"),
      "AAC", ["A", "AAC"], 256000, 44100, ch=CH_SURR)
audio(".opus", "OPUS", "Opus",
      T("Opus Audio", "Opus-Audio", "Audio Opus", "Audio Opus", "Opus 音声", "Opus 音频", "Opus 音訊"),
      T("Opus: the best quality at low bit rates, 48 kHz",
        "Opus: beste Qualität bei niedrigen Bitraten, 48 kHz",
        "Opus : la meilleure qualité à bas débit, 48 kHz",
        "Opus: la mejor calidad con tasas de bits bajas, 48 kHz",
        "Opus：低ビットレートで最高の音質、48 kHz",
        "Opus：低码率下音质最佳，48 kHz",
        "Opus：低位元率下音質最佳，48 kHz"),
      "Opus", ["A", "Opus"], 128000, 48000, abr=ABR_OPUS, sr=SR_48)
audio(".ogg", "OGG", "Vorbis",
      T("Ogg Vorbis Audio", "Ogg-Vorbis-Audio", "Audio Ogg Vorbis", "Audio Ogg Vorbis", "Ogg Vorbis 音声",
        "Ogg Vorbis 音频", "Ogg Vorbis 音訊"),
      T("Free Ogg Vorbis format", "Freies Ogg-Vorbis-Format", "Format libre Ogg Vorbis", "Formato libre Ogg Vorbis",
        "自由な Ogg Vorbis 形式", "自由的 Ogg Vorbis 格式", "自由的 Ogg Vorbis 格式"),
      "Vorbis", ["A", "Vorbis"], 192000, 44100, abr=ABR_MP3)
audio(".flac", "FLAC", "Lossless",
      T("FLAC Audio (lossless)", "FLAC-Audio (verlustfrei)", "Audio FLAC (sans perte)", "Audio FLAC (sin pérdida)",
        "FLAC 音声 (ロスレス)", "FLAC 音频（无损）", "FLAC 音訊（無損）"),
      T("Lossless compression: the original sound in about half the space",
        "Verlustfreie Kompression: der Originalklang in etwa halber Größe",
        "Compression sans perte : le son d'origine dans environ la moitié de la place",
        "Compresión sin pérdida: el sonido original en aproximadamente la mitad de espacio",
        "ロスレス圧縮：元の音をおよそ半分の容量で",
        "无损压缩：以约一半的空间保存原始音质",
        "無損壓縮：以約一半的空間保存原始音質"),
      "FLAC", ["A", "FLAC"], -1, 44100, abr=ABR_AUTO, sr=SR_HI, ch=CH_SURR8)
audio(".m4a", "ALAC", "Lossless",
      T("Apple Lossless (ALAC)", "Apple Lossless (ALAC)", "Apple Lossless (ALAC)", "Apple Lossless (ALAC)",
        "Apple ロスレス (ALAC)", "Apple 无损 (ALAC)", "Apple 無損 (ALAC)"),
      T("Lossless sound for iPhone, iPad, Mac and Apple Music",
        "Verlustfreier Klang für iPhone, iPad, Mac und Apple Music",
        "Son sans perte pour iPhone, iPad, Mac et Apple Music",
        "Sonido sin pérdida para iPhone, iPad, Mac y Apple Music",
        "iPhone、iPad、Mac、Apple Music 向けのロスレス音声",
        "适用于 iPhone、iPad、Mac 和 Apple Music 的无损音频",
        "適用於 iPhone、iPad、Mac 與 Apple Music 的無損音訊"),
      "ALAC", ["A", "ALAC"], -1, 44100, abr=ABR_AUTO, sr=SR_HI, ch=CH_SURR8)
audio(".wav", "WAV", "PCM",
      T("WAV Audio (PCM)", "WAV-Audio (PCM)", "Audio WAV (PCM)", "Audio WAV (PCM)", "WAV 音声 (PCM)",
        "WAV 音频 (PCM)", "WAV 音訊 (PCM)"),
      T("Uncompressed 16-bit sound for editing and CDs",
        "Unkomprimierter 16-Bit-Klang für Schnitt und CDs",
        "Son 16 bits non compressé pour le montage et les CD",
        "Sonido de 16 bits sin comprimir para edición y CD",
        "編集や CD 向けの非圧縮 16 ビット音声",
        "用于编辑和 CD 的无压缩 16 位音频",
        "用於編輯與 CD 的無壓縮 16 位元音訊"),
      "PCM_S16LE", ["A", "PCM_S16LE", "PCM_S24LE"], -1, 44100, abr=ABR_AUTO, sr=SR_HI, ch=CH_SURR8)
audio(".ac3", "AC3", "Dolby Digital",
      T("AC-3 Audio (Dolby Digital)", "AC-3-Audio (Dolby Digital)", "Audio AC-3 (Dolby Digital)",
        "Audio AC-3 (Dolby Digital)", "AC-3 音声 (ドルビーデジタル)", "AC-3 音频（杜比数字）", "AC-3 音訊（杜比數位）"),
      T("Surround sound for home cinema, up to 5.1 channels",
        "Raumklang fürs Heimkino, bis 5.1 Kanäle",
        "Son surround pour le home cinéma, jusqu'à 5.1 canaux",
        "Sonido envolvente para cine en casa, hasta 5.1 canales",
        "ホームシアター向けのサラウンド音声 (最大 5.1ch)",
        "用于家庭影院的环绕声，最多 5.1 声道",
        "用於家庭劇院的環繞音效，最多 5.1 聲道"),
      "AC3", ["A", "AC3"], 448000, 48000, abr=ABR_AC3, sr=["A"] + hz(44100, 48000), ch=CH_SURR)
audio(".aiff", "AIFF", "PCM",
      T("AIFF Audio", "AIFF-Audio", "Audio AIFF", "Audio AIFF", "AIFF 音声", "AIFF 音频", "AIFF 音訊"),
      T("Uncompressed sound for Mac programs", "Unkomprimierter Klang für Mac-Programme",
        "Son non compressé pour les logiciels Mac", "Sonido sin comprimir para programas de Mac",
        "Mac のアプリ向けの非圧縮音声", "适用于 Mac 软件的无压缩音频", "適用於 Mac 軟體的無壓縮音訊"),
      "", ["A"], -1, 44100, abr=ABR_AUTO, sr=SR_HI)
audio(".wma", "WMA", "WMA 2",
      T("Windows Media Audio (WMA)", "Windows Media Audio (WMA)", "Windows Media Audio (WMA)",
        "Windows Media Audio (WMA)", "Windows Media Audio (WMA)", "Windows Media 音频 (WMA)",
        "Windows Media 音訊 (WMA)"),
      T("WMA for Windows Media Player", "WMA für den Windows Media Player", "WMA pour le Lecteur Windows Media",
        "WMA para el Reproductor de Windows Media", "Windows Media Player 向けの WMA",
        "适用于 Windows Media Player 的 WMA", "適用於 Windows Media Player 的 WMA"),
      "", ["A"], 128000, 44100, abr=["A", "C"] + kbps(64, 96, 128, 192))
audio(".m4r", "M4R", "Ringtone",
      T("iPhone Ringtone (M4R)", "iPhone-Klingelton (M4R)", "Sonnerie iPhone (M4R)", "Tono de llamada iPhone (M4R)",
        "iPhone 着信音 (M4R)", "iPhone 铃声 (M4R)", "iPhone 鈴聲 (M4R)"),
      T("The first 40 seconds as an AAC ringtone", "Die ersten 40 Sekunden als AAC-Klingelton",
        "Les 40 premières secondes en sonnerie AAC", "Los primeros 40 segundos como tono AAC",
        "最初の 40 秒を AAC 着信音に", "将前 40 秒制成 AAC 铃声", "將前 40 秒製成 AAC 鈴聲"),
      "AAC", ["A", "AAC"], 256000, 44100)

# --- Devices -----------------------------------------------------------------
# Device specifications: container, video encoder, codec text, size, kbit/s,
# frames (thousandths), audio encoder, audio kbit/s, audio rate, channels.
SPEC = {
    "hevc4k60": (".mp4", "H265", "HEVC Main@L5.1", 3840, 2160, 35000, 60000, "AAC", 192, 48000, 2, "4K60 HEVC"),
    "hevc4k": (".mp4", "H265", "HEVC Main@L5.1", 3840, 2160, 20000, -1000, "AAC", 192, 48000, 2, "4K HEVC"),
    "hevc4kac3": (".mp4", "H265", "HEVC Main@L5.1", 3840, 2160, 20000, -1000, "AC3", 384, 48000, -1, "4K HEVC"),
    "mkv4k": (".mkv", "H265", "HEVC Main@L5.1", 3840, 2160, 20000, -1000, "AC3", 384, 48000, -1, "4K MKV"),
    "h2644k": (".mp4", "H264", "H.264 High@L5.1", 3840, 2160, 30000, -1000, "AAC", 192, 48000, 2, "4K H.264"),
    "h2644k60": (".mp4", "H264", "H.264 High@L5.2", 3840, 2160, 45000, 60000, "AAC", 192, 48000, 2, "4K60 H.264"),
    "h2644kac3": (".mp4", "H264", "H.264 High@L5.1", 3840, 2160, 30000, -1000, "AC3", 384, 48000, -1, "4K H.264"),
    "hevc1440": (".mp4", "H265", "HEVC Main@L5", 2560, 1440, 10000, -1000, "AAC", 160, 48000, 2, "1440p HEVC"),
    "hevc1080": (".mp4", "H265", "HEVC Main@L4.1", 1920, 1080, 6000, -1000, "AAC", 160, 48000, 2, "1080p HEVC"),
    "h2641080": (".mp4", "H264", "H.264 High@L4.1", 1920, 1080, 8000, -1000, "AAC", 160, 48000, 2, "1080p"),
    "h2641080ac3": (".mp4", "H264", "H.264 High@L4.1", 1920, 1080, 8000, -1000, "AC3", 384, 48000, -1, "1080p"),
    "mkv1080": (".mkv", "H264", "H.264 High@L4.1", 1920, 1080, 8000, -1000, "AC3", 384, 48000, -1, "1080p MKV"),
    "h264720": (".mp4", "H264", "H.264 High@L3.1", 1280, 720, 4000, -1000, "AAC", 128, 48000, 2, "720p"),
    "h264480": (".mp4", "H264", "H.264 High@L3.0", 854, 480, 1500, -1000, "AAC", 128, 44100, 2, "480p"),
    "vita": (".mp4", "H264", "H.264 High@L3.1", 960, 544, 2500, -1000, "AAC", 128, 48000, 2, "960×544"),
    "qvga": (".mp4", "MPEG4", "MPEG-4 Simple Profile", 320, 240, 512, 15000, "AAC", 96, 44100, 2, "320×240"),
    "vr": (".mp4", "H265", "HEVC Main@L5.1, 360°", 3840, 1920, 30000, -1000, "AAC", 192, 48000, 2, "360° 4K"),
    "xvid": (".avi", "XVID", "MPEG-4 ASP (Xvid)", 720, 576, 2000, -1000, "MP3", 192, 48000, 2, "AVI Xvid"),
}

KIND = {  # device class: glyph and its name
    "phone": T("smartphone", "Smartphone", "smartphone", "móvil", "スマートフォン", "智能手机", "智慧型手機"),
    "fold": T("foldable phone", "Falt-Smartphone", "smartphone pliable", "móvil plegable", "折りたたみスマートフォン",
              "折叠屏手机", "摺疊手機"),
    "tablet": T("tablet", "Tablet", "tablette", "tableta", "タブレット", "平板电脑", "平板電腦"),
    "tv": T("TV", "Fernseher", "téléviseur", "televisor", "テレビ", "电视", "電視"),
    "box": T("streaming player", "Streaming-Player", "lecteur de streaming", "reproductor de streaming",
             "ストリーミング端末", "流媒体播放器", "串流播放器"),
    "console": T("game console", "Spielkonsole", "console de jeu", "videoconsola", "ゲーム機", "游戏主机", "遊戲主機"),
    "handheld": T("handheld console", "Handheld-Konsole", "console portable", "consola portátil", "携帯ゲーム機",
                  "掌上游戏机", "掌上型遊戲機"),
    "laptop": T("laptop", "Notebook", "ordinateur portable", "portátil", "ノートパソコン", "笔记本电脑", "筆記型電腦"),
    "pc": T("computer", "Computer", "ordinateur", "ordenador", "パソコン", "电脑", "電腦"),
    "vr": T("VR headset", "VR-Brille", "casque de réalité virtuelle", "visor de realidad virtual", "VR ヘッドセット",
            "VR 头显", "VR 頭戴裝置"),
    "flip": T("feature phone", "Tastenhandy", "téléphone à clavier", "teléfono básico", "フィーチャーフォン",
              "功能手机", "功能型手機"),
    "projector": T("projector", "Beamer", "vidéoprojecteur", "proyector", "プロジェクター", "投影仪", "投影機"),
    "display": T("smart display", "Smart Display", "écran connecté", "pantalla inteligente", "スマートディスプレイ",
                 "智能屏", "智慧螢幕"),
}
FOR = T("For %s (%s): %s", "Für %s (%s): %s", "Pour %s (%s) : %s", "Para %s (%s): %s", "%s (%s) 向け：%s",
        "适用于 %s（%s）：%s", "適用於 %s（%s）：%s")


def device(cat, model, kind, spec, cap=None):
    ext, ve, vtext, w, h, vk, frame, ae, ak, srate, chans, tag = SPEC[spec]
    ch_count = 6 if chans == -1 else chans
    desc = {}
    for l in LANGS:
        tech = "%s, %d×%d, %d kbps, %s %d kbps %s" % (vtext, w, h, vk, ae.replace("AC3", "AC-3"), ak,
                                                     CHAN[l][ch_count])
        desc[l] = FOR[l] % (model, KIND[kind][l], tech)
    name = {l: "%s (%s)" % (model, tag) for l in LANGS}
    if w >= 3840:
        res = ["A", "C", "1280*720", "1920*1080", "2560*1440", "%d*%d" % (w, h)]
        vbr = ["A", "B", "C"] + kbps(8000, 12000, 16000, 20000, 30000, 40000)
    elif w >= 1920:
        res = ["A", "C", "1280*720", "%d*%d" % (w, h)]
        vbr = ["A", "B", "C"] + kbps(4000, 6000, 8000, 10000, 12000)
    elif w >= 1280:
        res = ["A", "C", "854*480", "1280*720"]
        vbr = ["A", "B", "C"] + kbps(2000, 3000, 4000, 5000)
    else:
        res = ["A", "C", "320*240", "%d*%d" % (w, h)] if w != 320 else ["A", "C", "176*144", "320*240"]
        vbr = ["A", "B", "C"] + kbps(384, 512, 1000, 1500, 2500)
    if ae == "AC3":
        aenc, abr, ch = ["A", "AAC", "AC3"], ABR_AC3, CH_SURR
    elif ae == "MP3":
        aenc, abr, ch = ["A", "MP3"], ABR_MP3, CH_ST
    else:
        aenc, abr, ch = ["A", "AAC"], ["A", "C"] + kbps(96, 128, 160, 192, 256), CH_ST
    venc = {"H265": VE_DEV, "H264": VE_H264, "MPEG4": ["A", "MPEG4"], "XVID": VE_AVI}[ve]
    if ext == ".mkv":
        venc = VE_DEV
    fr = FPS_STD if frame == 60000 else FPS_30
    add(cat, ext, cap or model, kind, "", tag, name, desc, res, fr, vbr, abr, ["A"] + hz(44100, 48000), ch, aenc,
        venc, w, h, vk * 1000, frame, srate, ak * 1000, chans, "1", ae, ve)


DEVICES = [
    ("Apple", [("iPhone 17 Pro", "phone", "h2644k60"), ("iPhone 17", "phone", "h2644k"), ("iPhone Air", "phone", "h2644k"),
               ("iPhone 16e", "phone", "h2641080"), ("iPhone 11–15", "phone", "h2641080"),
               ("iPad Pro (M5)", "tablet", "h2644k", "iPad Pro"), ("iPad Air", "tablet", "h2644k"),
               ("iPad mini", "tablet", "h2641080"), ("iPad", "tablet", "h2641080"),
               ("Apple TV 4K", "box", "h2644kac3"), ("Apple TV HD", "box", "h2641080ac3"),
               ("Mac", "laptop", "h2644k"), ("Apple Vision Pro", "vr", "h2644k", "Vision Pro")]),
    ("Samsung", [("Galaxy S25 Ultra", "phone", "hevc4k60", "S25 Ultra"), ("Galaxy S25", "phone", "hevc4k", "S25"),
                 ("Galaxy S25 FE", "phone", "hevc1080", "S25 FE"), ("Galaxy Z Fold7", "fold", "hevc4k", "Z Fold7"),
                 ("Galaxy Z Flip7", "fold", "hevc1080", "Z Flip7"), ("Galaxy A56", "phone", "h2641080", "A56"),
                 ("Galaxy A16", "phone", "h264720", "A16"), ("Galaxy Tab S11 Ultra", "tablet", "hevc4k", "Tab S11"),
                 ("Galaxy Tab S10 FE", "tablet", "h2641080", "Tab S10 FE"), ("Galaxy Tab A9+", "tablet", "h2641080", "Tab A9+"),
                 ("Samsung Neo QLED TV", "tv", "hevc4kac3", "Neo QLED"), ("Samsung Crystal UHD TV", "tv", "hevc4k", "Crystal UHD")]),
    ("Microsoft", [("Xbox Series X", "console", "hevc4kac3", "Series X"), ("Xbox Series S", "console", "h2641080ac3", "Series S"),
                   ("Xbox One", "console", "h2641080ac3"), ("Surface Pro", "tablet", "hevc1440"),
                   ("Surface Laptop", "laptop", "h2641080"), ("Windows 11 PC", "pc", "h2641080", "Windows 11"),
                   ("Windows PC", "pc", "xvid", "Windows AVI")]),
    ("Google", [("Pixel 10 Pro", "phone", "hevc4k60", "Pixel 10 Pro"), ("Pixel 10", "phone", "hevc4k"),
                ("Pixel 10 Pro Fold", "fold", "hevc4k", "Pixel Fold"), ("Pixel 9a", "phone", "h2641080"),
                ("Pixel Tablet", "tablet", "h2641080"), ("Google TV Streamer", "box", "hevc4kac3", "TV Streamer"),
                ("Chromecast with Google TV", "box", "h2641080ac3", "Chromecast"), ("Chromebook", "laptop", "h2641080")]),
    ("LG", [("LG OLED evo C5", "tv", "hevc4kac3", "OLED C5"), ("LG OLED evo G5", "tv", "hevc4kac3", "OLED G5"),
            ("LG QNED TV", "tv", "hevc4k", "QNED"), ("LG UHD TV", "tv", "hevc4k", "UHD TV"),
            ("LG StanbyME", "display", "h2641080", "StanbyME"), ("LG gram", "laptop", "hevc1440"),
            ("LG CineBeam", "projector", "hevc4k", "CineBeam"), ("LG Velvet", "phone", "h2641080"),
            ("LG Wing", "phone", "h2641080")]),
    ("Amazon", [("Fire TV Stick 4K Max", "box", "hevc4kac3", "4K Max"), ("Fire TV Stick 4K", "box", "hevc4kac3", "Stick 4K"),
                ("Fire TV Stick", "box", "h2641080ac3", "TV Stick"), ("Fire TV Cube", "box", "hevc4kac3", "TV Cube"),
                ("Fire Max 11", "tablet", "h2641080", "Max 11"), ("Fire HD 10", "tablet", "h2641080", "HD 10"),
                ("Fire HD 8", "tablet", "h264720", "HD 8"), ("Fire 7", "tablet", "h264480"),
                ("Echo Show 8", "display", "h264720", "Echo Show")]),
    ("Sony", [("PlayStation 5", "console", "hevc4kac3", "PS5"), ("PlayStation 5 Pro", "console", "hevc4kac3", "PS5 Pro"),
              ("PlayStation 4", "console", "h2641080ac3", "PS4"), ("PlayStation Portal", "handheld", "h2641080", "PS Portal"),
              ("PlayStation Vita", "handheld", "vita", "PS Vita"), ("Xperia 1 VII", "phone", "hevc4k60"),
              ("Xperia 10 VII", "phone", "h2641080"), ("BRAVIA 8 II", "tv", "hevc4kac3"),
              ("BRAVIA 7", "tv", "hevc4kac3"), ("BRAVIA 3", "tv", "hevc4k")]),
    ("Huawei", [("Mate 70 Pro", "phone", "hevc4k"), ("Mate X6", "fold", "hevc4k"), ("Pura 80 Pro", "phone", "hevc4k"),
                ("nova 14", "phone", "hevc1080"), ("nova Y72", "phone", "h264720"),
                ("MatePad Pro 13.2", "tablet", "hevc1440", "MatePad Pro"), ("MatePad 11.5", "tablet", "h2641080", "MatePad"),
                ("Huawei Vision Smart Screen", "tv", "hevc4kac3", "Vision TV")]),
    ("Honor", [("Magic7 Pro", "phone", "hevc4k60"), ("Magic V5", "fold", "hevc4k"), ("Honor 400 Pro", "phone", "hevc4k"),
               ("Honor 400", "phone", "h2641080"), ("Honor X9c", "phone", "h2641080"), ("Honor X6b", "phone", "h264720"),
               ("MagicPad 2", "tablet", "hevc1440"), ("Honor Pad 10", "tablet", "h2641080")]),
    ("ASUS", [("ROG Phone 9 Pro", "phone", "hevc4k60", "ROG Phone 9"), ("Zenfone 12 Ultra", "phone", "hevc4k", "Zenfone 12"),
              ("ROG Xbox Ally X", "handheld", "h2641080", "ROG Ally X"), ("ROG Ally", "handheld", "h2641080"),
              ("Zenbook", "laptop", "hevc1440"), ("Vivobook", "laptop", "h2641080"), ("Chromebook Plus", "laptop", "h2641080")]),
    ("Motorola", [("razr ultra", "fold", "hevc4k"), ("razr", "fold", "h2641080"), ("edge 60 pro", "phone", "hevc4k"),
                  ("edge 2025", "phone", "hevc4k"), ("moto g stylus", "phone", "h2641080"), ("moto g power", "phone", "h2641080"),
                  ("moto g 2025", "phone", "h264720"), ("moto e15", "phone", "h264720"), ("moto tab g70", "tablet", "h2641080")]),
    ("Lenovo", [("Legion Go S", "handheld", "h2641080"), ("Legion Go", "handheld", "hevc1440"),
                ("Legion Tab", "tablet", "hevc1440"), ("Yoga Tab Plus", "tablet", "hevc1440"),
                ("Lenovo Tab P12", "tablet", "hevc1440", "Tab P12"), ("Lenovo Tab M11", "tablet", "h2641080", "Tab M11"),
                ("Lenovo Tab M9", "tablet", "h264720", "Tab M9"), ("ThinkPad", "laptop", "h2641080"),
                ("Yoga Slim", "laptop", "hevc1440")]),
    ("HTC", [("HTC U24 pro", "phone", "hevc4k", "U24 pro"), ("HTC U23 pro", "phone", "hevc4k", "U23 pro"),
             ("Desire 22 pro", "phone", "h2641080"), ("VIVE Focus Vision", "vr", "vr", "Focus Vision"),
             ("VIVE XR Elite", "vr", "vr", "XR Elite"), ("VIVE Focus 3", "vr", "vr", "Focus 3")]),
    ("Xiaomi", [("Xiaomi 15 Ultra", "phone", "hevc4k60", "15 Ultra"), ("Xiaomi 15", "phone", "hevc4k", "Xiaomi 15"),
                ("Xiaomi 15T Pro", "phone", "hevc4k", "15T Pro"), ("Redmi Note 14 Pro", "phone", "h2641080", "Note 14 Pro"),
                ("Redmi 15", "phone", "h264720"), ("POCO F7 Pro", "phone", "hevc4k"), ("Xiaomi Pad 7", "tablet", "hevc1440", "Pad 7"),
                ("Redmi Pad 2", "tablet", "h2641080"), ("Xiaomi TV Box S", "box", "hevc4kac3", "TV Box S"),
                ("Xiaomi TV A Pro", "tv", "hevc4kac3", "TV A Pro")]),
    ("Oneplus", [("OnePlus 13", "phone", "hevc4k60", "OnePlus 13"), ("OnePlus 13R", "phone", "hevc4k"),
                 ("OnePlus Nord 5", "phone", "hevc4k", "Nord 5"), ("OnePlus Nord CE5", "phone", "h2641080", "Nord CE5"),
                 ("OnePlus Open", "fold", "hevc4k", "Open"), ("OnePlus Pad 3", "tablet", "hevc1440", "Pad 3"),
                 ("OnePlus Pad Lite", "tablet", "h2641080", "Pad Lite")]),
    ("NOKIA", [("Nokia XR21", "phone", "h2641080", "XR21"), ("Nokia G42", "phone", "h264720", "G42"),
               ("Nokia C32", "phone", "h264720", "C32"), ("Nokia T21", "tablet", "h2641080", "T21"),
               ("Nokia 2780 Flip", "flip", "qvga", "2780 Flip"), ("Nokia 225 4G", "flip", "qvga", "225 4G"),
               ("Nokia 3210 4G", "flip", "qvga", "3210 4G")]),
    ("BLU", [("BLU G91 Pro", "phone", "h2641080", "G91 Pro"), ("BLU G63", "phone", "h264720", "G63"),
             ("BLU F91 5G", "phone", "h2641080", "F91 5G"), ("BLU View 5 Pro", "phone", "h264720", "View 5 Pro"),
             ("BLU M8L", "tablet", "h264720", "M8L"), ("BLU Tank", "flip", "qvga", "Tank")]),
    ("ZTE", [("nubia Z70 Ultra", "phone", "hevc4k60", "Z70 Ultra"), ("nubia Flip 2", "fold", "h2641080", "nubia Flip 2"),
             ("REDMAGIC 10 Pro", "phone", "hevc4k60", "REDMAGIC 10"), ("ZTE Blade V70", "phone", "h2641080", "Blade V70"),
             ("ZTE Blade A75", "phone", "h264720", "Blade A75"), ("nubia Pad 3D", "tablet", "h2641080", "nubia Pad")]),
    ("ALCATEL", [("Alcatel V3 Ultra", "phone", "h2641080", "V3 Ultra"), ("Alcatel V3 Pro", "phone", "h2641080", "V3 Pro"),
                 ("Alcatel V3 Classic", "phone", "h264720", "V3 Classic"), ("Alcatel 1B", "phone", "h264480", "1B"),
                 ("Alcatel 3T 10", "tablet", "h2641080", "3T 10"), ("Alcatel GO FLIP 4", "flip", "qvga", "GO FLIP 4")]),
]
for page, (maker, models) in enumerate(DEVICES):
    for m in models:
        device(6 + page, m[0], m[1], m[2], m[3] if len(m) > 3 else None)

# --- TVs -----------------------------------------------------------------------
TVS = [
    ("hevc4kac3", "4K TV", T("4K Ultra HD TV (HEVC)", "4K-Ultra-HD-Fernseher (HEVC)", "Téléviseur 4K Ultra HD (HEVC)",
                              "Televisor 4K Ultra HD (HEVC)", "4K Ultra HD テレビ (HEVC)", "4K 超高清电视 (HEVC)",
                              "4K 超高畫質電視 (HEVC)")),
    ("h2644k", "4K TV", T("4K Ultra HD TV (H.264)", "4K-Ultra-HD-Fernseher (H.264)", "Téléviseur 4K Ultra HD (H.264)",
                           "Televisor 4K Ultra HD (H.264)", "4K Ultra HD テレビ (H.264)", "4K 超高清电视 (H.264)",
                           "4K 超高畫質電視 (H.264)")),
    ("mkv4k", "4K MKV", T("4K TV via USB (MKV)", "4K-Fernseher über USB (MKV)", "Téléviseur 4K par USB (MKV)",
                           "Televisor 4K por USB (MKV)", "USB 接続の 4K テレビ (MKV)", "4K 电视 USB 播放 (MKV)",
                           "4K 電視 USB 播放 (MKV)")),
    ("h2641080ac3", "Full HD", T("Full HD TV", "Full-HD-Fernseher", "Téléviseur Full HD", "Televisor Full HD",
                                 "フル HD テレビ", "全高清电视", "全高畫質電視")),
    ("mkv1080", "Full HD", T("Full HD TV via USB (MKV)", "Full-HD-Fernseher über USB (MKV)",
                             "Téléviseur Full HD par USB (MKV)", "Televisor Full HD por USB (MKV)",
                             "USB 接続のフル HD テレビ (MKV)", "全高清电视 USB 播放 (MKV)", "全高畫質電視 USB 播放 (MKV)")),
    ("h264720", "HD TV", T("HD Ready TV (720p)", "HD-ready-Fernseher (720p)", "Téléviseur HD Ready (720p)",
                           "Televisor HD Ready (720p)", "HD Ready テレビ (720p)", "HD Ready 高清电视 (720p)",
                           "HD Ready 高畫質電視 (720p)")),
    ("xvid", "AVI TV", T("Older TV or DVD player (AVI)", "Älterer Fernseher oder DVD-Player (AVI)",
                           "Ancien téléviseur ou lecteur DVD (AVI)", "Televisor antiguo o reproductor de DVD (AVI)",
                           "古いテレビ・DVD プレーヤー (AVI)", "旧电视或 DVD 播放机 (AVI)", "舊電視或 DVD 播放機 (AVI)")),
    ("hevc4kac3", "Android TV", T("Android TV and Google TV", "Android TV und Google TV", "Android TV et Google TV",
                                  "Android TV y Google TV", "Android TV と Google TV", "Android TV 和 Google TV",
                                  "Android TV 與 Google TV")),
    ("hevc4kac3", "Roku", T("Roku streaming player", "Roku-Streaming-Player", "Lecteur de streaming Roku",
                            "Reproductor de streaming Roku", "Roku ストリーミング端末", "Roku 流媒体播放器",
                            "Roku 串流播放器")),
]
for spec, cap, name in TVS:
    device(25, "TV", "tv", spec, cap)
    e = ENTRIES[-1]
    e["name"] = name
    ext, ve, vtext, w, h, vk, frame, ae, ak, srate, chans, tag = SPEC[spec]
    e["tile"] = ["tv", "", tag]
    for l in LANGS:
        tech = "%s, %d×%d, %d kbps, %s %d kbps %s" % (vtext, w, h, vk, ae.replace("AC3", "AC-3"), ak,
                                                     CHAN[l][6 if chans == -1 else chans])
        e["desc"][l] = {"en": "%s: %s", "de": "%s: %s", "fr": "%s : %s", "es": "%s: %s", "jp": "%s：%s",
                        "chs": "%s：%s", "cht": "%s：%s"}[l] % (name[l], tech)


# --- writing -------------------------------------------------------------------
def put(tok, lang):
    if tok == "A":
        return AUTO[lang]
    if tok == "B":
        return ORIG[lang]
    if tok == "C":
        return CUSTOM
    if isinstance(tok, int):
        return CHAN[lang][tok]
    return tok


def lst(v, lang):
    return ",".join(put(t, lang) for t in v)


def text(v, lang):
    s = v[lang] if isinstance(v, dict) else v
    for bad in '<>"':
        if bad in s:
            sys.exit("a catalogue text holds %r: %s" % (bad, s))
    return s


def opt(tag, value):
    return "<%s>%s</%s>" % (tag, value, tag) if value else "<%s/>" % tag


def write_catalogue(lang):
    out = ['<Product language="%s">' % lang]
    for e in ENTRIES:
        out.append('<Profile ID="%d" Format="%s" FourCC="%s" Icon="%s" categoryid="%d">' %
                   (e["id"], e["ext"], e["cap"], e["icon"], e["cat"]))
        out.append("<Name>%s</Name>" % text(e["name"], lang))
        out.append("<Choices>")
        out.append("<Description>%s</Description>" % text(e["desc"], lang))
        out.append("<Resolution>%s</Resolution>" % lst(e["res"], lang))
        out.append("<FrameRate>%s</FrameRate>" % lst(e["fr"], lang))
        out.append("<VideoBitrate>%s</VideoBitrate>" % lst(e["vbr"], lang))
        out.append("<AudioBitrate>%s</AudioBitrate>" % lst(e["abr"], lang))
        out.append("<SampleRate>%s</SampleRate>" % lst(e["sr"], lang))
        out.append("<Channel>%s</Channel>" % lst(e["ch"], lang))
        out.append(opt("AudioEnclist", lst(e["aenc"], lang)))
        out.append(opt("VideoEnclist", lst(e["venc"], lang)))
        out.append("<Default>")
        out.append("<Width>%d</Width>" % e["w"])
        out.append("<Size/>")
        out.append("<Height>%d</Height>" % e["h"])
        out.append("<Video_Bitrate>%d</Video_Bitrate>" % e["vb"])
        out.append("<Frame_Rate>%d</Frame_Rate>" % e["frame"])
        out.append("<Sample_Rate>%d</Sample_Rate>" % e["srate"])
        out.append("<Audio_Bitrate>%d</Audio_Bitrate>" % e["ab"])
        out.append("<Channels>%d</Channels>" % e["chans"])
        out.append("<Interpolation>0</Interpolation>")
        out.append("<ResizeStyle>0</ResizeStyle>")
        out.append("<Zoom>%s</Zoom>" % e["zoom"])
        out.append(opt("AudioEncoder", e["ae"]))
        out.append(opt("VideoEncoder", e["ve"]))
        out.append("<Norm>%d</Norm>" % e["norm"])
        out.append("<Formate>0</Formate>")
        out.append("</Default>")
        out.append("</Profile>")
    out.append("</Product>")
    return "\n".join(out) + "\n"


def check():
    pages = {}
    for e in ENTRIES:
        pages.setdefault(e["cat"], 0)
        pages[e["cat"]] += 1
    if sorted(pages) != list(range(2, 26)):
        sys.exit("pages 2 to 25 must all hold entries: %s" % sorted(pages))
    for p, n in pages.items():
        if n > 30:
            sys.exit("page %d holds %d entries (at most 30)" % (p, n))
    video_names = {"A", "H264", "H265", "VP9", "AV1", "XVID", "DIVX", "MPEG4", "mpeg2video"} | set(VE_PRORES)
    audio_names = {"A", "AAC", "MP3", "AC3", "Opus", "Vorbis", "FLAC", "ALAC", "PCM_S16LE", "PCM_S24LE", "MP2"}
    for e in ENTRIES:
        where = "entry %d" % e["id"]
        if not e["aenc"] or not set(e["aenc"]) <= audio_names or e["ae"] and e["ae"] not in e["aenc"]:
            sys.exit("%s: audio encoders %s / %s" % (where, e["aenc"], e["ae"]))
        if not set(e["venc"]) <= video_names or e["ve"] and e["ve"] not in e["venc"]:
            sys.exit("%s: video encoders %s / %s" % (where, e["venc"], e["ve"]))
        if e["frame"] != -1000 and e["frame"] <= 0 or min(e["w"], e["h"], e["vb"], e["ab"], e["srate"]) < -1:
            sys.exit("%s: an automatic value other than -1 (frame rate -1000)" % where)
        if (e["res"] == ["0*0"]) != (e["w"] == 0 and e["h"] == 0):
            sys.exit("%s: an audio profile has the size list 0*0 and the size 0 x 0" % where)
    icons = [e["icon"] for e in ENTRIES]
    if len(set(icons)) != len(icons):
        sys.exit("icons repeat")
    return pages


def entry_key(e):
    return "%d|%s|%s|%s" % (e["cat"], e["ext"], e["cap"], e["name"]["en"])


def assign_ids(registry_file):
    """Gives every entry its ID (page x 100 + n) and icon "profile<ID>".

    Stored settings name a catalogue profile by its ID, so an entry keeps the
    ID it was first given (tools/catalogue-ids.txt, "ID key" a line) however
    the table is reordered; a new entry takes the next free ID of its page.
    """
    known = {}
    if os.path.exists(registry_file):
        for line in open(registry_file, encoding="utf-8"):
            if line.strip() and not line.startswith("#"):
                num, key = line.rstrip("\n").split(" ", 1)
                known[key] = int(num)
    used = set(known.values())
    for e in ENTRIES:
        key = entry_key(e)
        if key not in known:
            n = e["cat"] * 100 + 1
            while n in used:
                n += 1
            if n >= (e["cat"] + 1) * 100:
                sys.exit("page %d has no free ID" % e["cat"])
            known[key] = n
            used.add(n)
        e["id"] = known[key]
        e["icon"] = "profile%d" % e["id"]
    ids = [e["id"] for e in ENTRIES]
    if len(set(ids)) != len(ids):
        sys.exit("two entries share an ID (same page, container, caption and English name?)")
    with open(registry_file, "w", encoding="utf-8", newline="\n") as f:
        f.write("# The catalogue IDs given so far (tools/make-catalogue.py): never change or reuse one.\n")
        for key, num in sorted(known.items(), key=lambda kv: kv[1]):
            f.write("%d %s\n" % (num, key))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    assign_ids(os.path.join(root, "tools", "catalogue-ids.txt"))
    pages = check()
    folder = os.path.join(root, "resources", "format")
    os.makedirs(folder, exist_ok=True)
    for lang in LANGS:
        with open(os.path.join(folder, "format%s.dat" % lang), "w", encoding="utf-8", newline="\n") as f:
            f.write(write_catalogue(lang))
    with open(os.path.join(root, "resources", "ProfileTiles.inc"), "w", encoding="utf-8", newline="\n") as f:
        f.write("// Written by tools/make-catalogue.py from its table: the profile tiles\n")
        f.write("// (icon, device class or container kind, big text, short name).\n")
        for e in ENTRIES:
            f.write('{"%s", "%s", "%s", "%s"},\n' % tuple([e["icon"]] + e["tile"]))
    print("%d entries; per page: %s" % (len(ENTRIES), ", ".join("%d:%d" % kv for kv in sorted(pages.items()))))


if __name__ == "__main__":
    main()
