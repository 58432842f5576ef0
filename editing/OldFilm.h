// The old film of one run: a decoder of its own on the old-film clip, giving
// the effects renderer one film picture per drawn frame (editing/core
// EffectRenderer's TEffectFilm).
//
// Each NextPicture decodes one picture and drops it, then decodes until a
// picture comes, so the film advances by two pictures per frame. At the end
// of the file it seeks back to the start and drops one more picture before
// trying again. The loop is bounded: at most one pass through the file from
// the start (one rewind); a film of a single picture then shows that
// picture, and a film that yields none is marked dead (this and later calls
// fail at once, and the renderer leaves the film out).
//
// One object per run (a conversion, or the effects window's preview): it
// belongs to the thread that draws with it.
#pragma once

#include "editing/core/EffectRenderer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class TDIZuzoziv;

namespace editing {

class TOldFilm : public TEffectFilm {
public:
    TOldFilm();
    ~TOldFilm() override;
    TOldFilm(const TOldFilm&) = delete;
    TOldFilm& operator=(const TOldFilm&) = delete;

    // Loads the decoder libraries from ALibFolder (empty: the loader's own
    // places) and opens AFile; false with LastError() set when either fails
    // or the file has no video.
    bool Open(const std::string& AFile, const std::string& ALibFolder = "");
    bool IsOpen() const;
    const std::string& LastError() const { return FError; }
    // Back to the film's start.
    void Rewind();

    bool NextPicture(plat::TBitmap& APicture) override;

    // The largest number of decode calls one NextPicture makes.
    static constexpr int MaxTries = 2000;

private:
    bool DecodeOne();

    std::unique_ptr<TDIZuzoziv> FDecoder;
    std::string FError;
    bool FDead = false;
};

// The old films of a run's conversions: one film of its own per engine
// task, opened at the task's first frame, closed at the task's end
// (EndTask) and opened anew when a task's frame numbers go back (the next
// run). Called on the engine's hook threads; the map is guarded, each film
// is used by its task's thread only.
class TRunFilms {
public:
    explicit TRunFilms(std::string AFile) : FFile(std::move(AFile)) {}
    // The task's film for the frame (nullptr when the clip cannot be opened).
    TEffectFilm* For(int ATask, int AFrameNumber);
    // The task has ended: its film is closed (ATask -1: every task's).
    void EndTask(int ATask);

private:
    struct TTaskFilm {
        std::unique_ptr<TOldFilm> Film;
        int LastFrame = -1;
        bool Opened = false;
    };
    std::string FFile;
    std::mutex FLock;
    std::map<int, TTaskFilm> FFilms;
};

} // namespace editing
