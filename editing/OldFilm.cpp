#include "editing/OldFilm.h"

#include "media/FFDecode.h"

#include <exception>

namespace editing {

TOldFilm::TOldFilm() : FDecoder(std::make_unique<TDIZuzoziv>()) {}

TOldFilm::~TOldFilm() {
    if (FDecoder) FDecoder->CloseFile();
}

bool TOldFilm::Open(const std::string& AFile, const std::string& ALibFolder) {
    FDead = false;
    try {
        if (!FDecoder->AVLibLoaded() && !FDecoder->LoadAVLib(ALibFolder)) {
            FError = "the decoder libraries cannot be loaded: " + FDecoder->LastErrMsg();
            return false;
        }
        if (!FDecoder->LoadFile(AFile)) {
            FError = "the old-film clip cannot be opened: " + AFile;
            return false;
        }
        if (FDecoder->VideoStreamCount() <= 0) {
            FDecoder->CloseFile();
            FError = "the old-film clip has no pictures: " + AFile;
            return false;
        }
    } catch (const std::exception& e) {
        FError = std::string("the old-film clip cannot be opened: ") + e.what();
        return false;
    }
    FError.clear();
    return true;
}

bool TOldFilm::IsOpen() const {
    return FDecoder->VideoStreamCount() > 0 && !FDead;
}

void TOldFilm::Rewind() {
    if (FDecoder->VideoStreamCount() > 0) FDecoder->Seek(0);
}

bool TOldFilm::DecodeOne() {
    try {
        return FDecoder->Decode(-1);
    } catch (const std::exception&) {
        return false;
    }
}

bool TOldFilm::NextPicture(plat::TBitmap& APicture) {
    if (FDead || FDecoder->VideoStreamCount() <= 0) return false;
    DecodeOne(); // dropped: the film moves two pictures a frame
    bool rewound = false, droppedAfterRewind = false;
    for (int tries = 0; tries < MaxTries; ++tries) {
        if (DecodeOne()) return FDecoder->CopyToBitmap(&APicture) && !APicture.Empty();
        if (FDecoder->Eof()) {
            if (rewound) {
                // A whole pass from the start: a film of one picture shows
                // the one dropped after the rewind; one without any is dead.
                if (droppedAfterRewind && FDecoder->CopyToBitmap(&APicture) && !APicture.Empty()) return true;
                FDead = true;
                return false;
            }
            rewound = true;
            FDecoder->Seek(0);
            droppedAfterRewind = DecodeOne(); // dropped, as after every rewind
        }
    }
    return false;
}

void TRunFilms::EndTask(int ATask) {
    std::lock_guard<std::mutex> lk(FLock);
    if (ATask < 0)
        FFilms.clear();
    else
        FFilms.erase(ATask);
}

TEffectFilm* TRunFilms::For(int ATask, int AFrameNumber) {
    TTaskFilm* f;
    {
        std::lock_guard<std::mutex> lk(FLock);
        f = &FFilms[ATask];
    }
    // Numbers that go back: the next run. (Several frames share a number
    // while the encoder holds frames back.)
    if (!f->Film || AFrameNumber < f->LastFrame) {
        f->Film = std::make_unique<TOldFilm>();
        f->Opened = f->Film->Open(FFile);
    }
    f->LastFrame = AFrameNumber;
    return f->Opened ? f->Film.get() : nullptr;
}

} // namespace editing
