#include "converter/core/RunProgress.h"

#include "converter/core/ConverterUtils.h"
#include "converter/core/MergePlan.h"
#include "media/FFDecode.h"
#include "platform/Files.h"
#include "shell/model/MyType.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace converter {

namespace {

TDVDItem* ItemAt(TDVDItemList& AList, int i) {
    return i >= 0 && i < AList.Count() ? AList.Items(i) : nullptr;
}

TDVDItem* MemberOf(TDVDItem& AItem, int APart) {
    return APart >= 0 && APart < int(AItem.MergeItem.size()) ? AItem.MergeItem[size_t(APart)].get() : nullptr;
}

// Whether the item is a re-encoded merged row: its parts' tasks take the
// first kMergePartsShare percent of its progress, its join the rest.
constexpr int kMergePartsShare = 90;
bool JoinedRow(const TRunState& Run, int AItemIndex) {
    for (const TMergeGroupPlan& p : Run.MergeGroups)
        if (p.ItemIndex == AItemIndex && !p.Copy) return true;
    return false;
}

std::string TenthsDigit(int64_t cur, int64_t total) {
    return std::to_string((cur * 1000 / total) % 10);
}

// A move that never replaces an existing file.
bool MoveNoReplace(const std::string& AFrom, const std::string& ATo) {
    if (::link(AFrom.c_str(), ATo.c_str()) == 0) {
        ::unlink(AFrom.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // A file system without hard links: only when the target is free.
    if (::access(ATo.c_str(), F_OK) == 0) return false;
    return std::rename(AFrom.c_str(), ATo.c_str()) == 0;
}

// Whether a task of the item ended without its output.
bool ItemHasFailedTask(const TRunState& Run, int AItemIndex) {
    for (const TTaskMapEntry& x : Run.TaskMap)
        if (x.ItemIndex == AItemIndex && x.Finished && x.Failed) return true;
    return false;
}

bool EndsWith(const std::string& s, const std::string& e) {
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

} // namespace

int TaskProgress(TRunState& Run, TDVDItemList& AList, int ATaskIndex, int64_t cur, int64_t total) {
    if (ATaskIndex < 0 || ATaskIndex >= int(Run.TaskMap.size())) return -1;
    TTaskMapEntry& e = Run.TaskMap[size_t(ATaskIndex)];
    e.Started = true;
    TDVDItem* I = ItemAt(AList, e.ItemIndex);
    if (!I) return -1;
    // A length that is not known gives no percentage (cur x 100 / 1 would
    // run over the field).
    if (total <= 0) return e.ItemIndex;
    // An item whose earlier task failed stays shown failed.
    if (e.MergePart != 1 && ItemHasFailedTask(Run, e.ItemIndex)) return e.ItemIndex;
    if (e.MergePart == 1) {
        if (TDVDItem* m = MemberOf(*I, e.PartIndex)) {
            const int64_t done = std::clamp<int64_t>(cur, 0, total);
            m->Progress = int32_t(std::min<int64_t>(done * 100 / total, 99));
            m->_converter = TenthsDigit(done, total);
            m->CurrentDuration = cur;
            m->TotalDuration = total;
        }
        return e.ItemIndex;
    }
    if (JoinedRow(Run, e.ItemIndex)) {
        // The join of a merged row: the last share, after its parts.
        const int64_t done = std::clamp<int64_t>(cur, 0, total);
        I->Progress = int32_t(std::min<int64_t>(kMergePartsShare + done * (100 - kMergePartsShare) / total, 99));
        I->_converter = "0";
        I->CurrentDuration = cur;
        I->TotalDuration = total;
        return e.ItemIndex;
    }
    if (I->ClipTotalDuration > 0) {
        int slot = -1;
        for (size_t s = 0; s < I->ClipCurrentIndex.size(); s++)
            if (I->ClipCurrentIndex[s] == ATaskIndex) slot = int(s);
        int64_t increase = 0;
        if (slot >= 0 && size_t(slot) < I->ClipCurrentTime.size()) {
            increase = cur - I->ClipCurrentTime[size_t(slot)];
            I->ClipCurrentTime[size_t(slot)] = cur;
        } else {
            for (size_t s = 0; s < I->ClipCurrentIndex.size(); s++)
                if (I->ClipCurrentIndex[s] == -1) {
                    I->ClipCurrentIndex[s] = ATaskIndex;
                    if (s < I->ClipCurrentTime.size()) I->ClipCurrentTime[s] = cur;
                    break;
                }
            increase = cur;
        }
        I->ClipCurrentDuration += increase;
        const int64_t done = std::clamp<int64_t>(I->ClipCurrentDuration, 0, I->ClipTotalDuration);
        I->Progress = int32_t(done * 100 / I->ClipTotalDuration);
        I->_converter = TenthsDigit(done, I->ClipTotalDuration);
    } else {
        const int64_t done = std::clamp<int64_t>(cur, 0, total);
        I->Progress = int32_t(done * 100 / total);
        I->_converter = TenthsDigit(done, total);
    }
    // The last event of a task can reach 100 % before its end: the end
    // event alone says done.
    if (I->Progress > 99) I->Progress = 99;
    if (I->Progress < 0) I->Progress = 0;
    I->CurrentDuration = cur;
    I->TotalDuration = total;
    return e.ItemIndex;
}

std::string RemainingTimeText(int64_t r) {
    if (r < 0) return "Analyzing...";
    if (r <= 86400000000LL) return FormatMicroseconds(r).substr(0, 8);
    return "24h+";
}

void TimerTick(TRunState& Run, TDVDItemList& AList, const std::string& AWaiting) {
    // Every item once per tick, however many tasks (clips, merge parts) it
    // has: its elapsed time grows by one second.
    std::vector<int> seen;
    for (const TTaskMapEntry& E : Run.TaskMap) {
        TDVDItem* I = ItemAt(AList, E.ItemIndex);
        if (!I || std::find(seen.begin(), seen.end(), E.ItemIndex) != seen.end()) continue;
        seen.push_back(E.ItemIndex);
        int n = 0;
        bool merge = false, anyStarted = false, allFinished = true, anyFailed = false;
        for (const TTaskMapEntry& x : Run.TaskMap)
            if (x.ItemIndex == E.ItemIndex) {
                n++;
                merge = merge || x.MergePart == 1;
                anyStarted = anyStarted || x.Started;
                allFinished = allFinished && x.Finished;
                anyFailed = anyFailed || (x.Finished && x.Failed);
            }
        if (anyFailed) continue; // it shows its failure
        if (merge) {
            if (!anyStarted) {
                I->TimeString = AWaiting;
                continue;
            }
            if (I->check && I->Progress < kMergePartsShare) {
                int64_t sum = 0;
                for (int k = 0; k < n && k < int(I->MergeItem.size()); k++)
                    if (I->MergeItem[size_t(k)]) sum += I->MergeItem[size_t(k)]->Progress;
                // The parts' share: from 0 up to where the join goes on.
                I->Progress = int32_t(std::min<int64_t>(sum * kMergePartsShare / (100 * n), kMergePartsShare - 1));
                I->Etime += 1000000;
                const double p = std::max(1, I->Progress);
                I->TimeString = RemainingTimeText(int64_t(std::llround(double(I->Etime) / p * (100 - p))));
            }
            continue;
        }
        if (allFinished || I->Progress >= 100) continue;
        // Waiting until its first task starts; between its clips it runs.
        // A merged row's join goes on from its parts: it never waits again.
        if (!anyStarted && !JoinedRow(Run, E.ItemIndex)) {
            I->TimeString = AWaiting;
            continue;
        }
        if (I->check && I->Progress > 0 && I->Progress < 100) {
            double p = I->Progress;
            if (JoinedRow(Run, E.ItemIndex)) p = std::max<double>(p, kMergePartsShare);
            if (!I->_converter.empty() && I->_converter != "0")
                p = ParseNumber(std::to_string(I->Progress) + "." + I->_converter, I->Progress);
            if (p < 1) p = 1;
            I->Etime += 1000000;
            I->TimeString = RemainingTimeText(int64_t(std::llround(double(I->Etime) / p * (100 - p))));
        }
    }
}

std::string MoveToFinalName(const std::string& AWork, const std::string& AFinal) {
    if (AFinal.empty() || AWork == AFinal || ::access(AWork.c_str(), F_OK) != 0) return AWork;
    if (MoveNoReplace(AWork, AFinal)) return AFinal;
    const size_t slash = AFinal.rfind('/');
    size_t dot = AFinal.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = AFinal.size();
    const std::string head = AFinal.substr(0, dot);
    for (const char* kind : {".m4r", ".m4b"})
        if (AFinal.compare(dot, std::string::npos, ".m4a") == 0 && EndsWith(head, kind)) dot -= 4;
    for (int k = 1; k < 100; k++) {
        const std::string other = AFinal.substr(0, dot) + "_" + std::to_string(k) + AFinal.substr(dot);
        if (MoveNoReplace(AWork, other)) return other;
    }
    return AWork;
}

std::string FinalOutputName(const std::string& AFile, const std::function<int()>& ARandom) {
    for (const char* kind : {".m4r", ".m4b"}) {
        const std::string tail = std::string(kind) + ".m4a";
        if (!EndsWith(AFile, tail)) continue;
        const std::string target = AFile.substr(0, AFile.size() - 4);
        if (MoveNoReplace(AFile, target)) return target;
        const std::string stem = AFile.substr(0, AFile.size() - tail.size());
        for (int attempt = 0; attempt < 20; attempt++) {
            const int r = ARandom ? ARandom() % 10000 : attempt;
            const std::string other = stem + "_" + std::to_string(r < 0 ? -r : r) + kind;
            if (MoveNoReplace(AFile, other)) return other;
        }
        return AFile;
    }
    return AFile;
}

bool OutputHoldsKind(const std::string& AFile, TOutputKind AKind) {
    if (AKind == TOutputKind::okAny) return true;
    TDIZuzoziv dec;
    dec.SetTriggerEventInMainThread(false);
    if (!dec.LoadAVLib("")) return true;
    if (!dec.LoadFile(AFile)) return false;
    return AKind == TOutputKind::okSound ? dec.AudioStreamCount() > 0 : dec.VideoStreamCount() > 0;
}

TTaskEndResult TaskEnded(TRunState& Run, TDVDItemList& AList, int ATaskIndex, bool AFinished, bool AException,
                         const TTaskEndTexts& T, bool AHardwareHint, bool ASoundWanted,
                         const std::function<int()>& ARandom) {
    TTaskEndResult r;
    if (ATaskIndex < 0 || ATaskIndex >= int(Run.TaskMap.size())) return r;
    TTaskMapEntry& e = Run.TaskMap[size_t(ATaskIndex)];
    e.Finished = true;
    r.ItemIndex = e.ItemIndex;
    TDVDItem* I = ItemAt(AList, e.ItemIndex);
    bool ok = AFinished && !AException && !Run.ConsoleStop;
    // A file without the kind of stream its profile is for is not the file
    // asked for, however well the task ended (an "audio" file holding only
    // the source's picture).
    const bool lacking = ok && !OutputHoldsKind(e.OutputFile, e.OutputKind);
    if (lacking) {
        ok = false;
        e.FailureReason = e.OutputKind == TOutputKind::okSound ? T.OutputNoSound : T.OutputNoPicture;
    }
    if (!ok) {
        e.Failed = true;
        const bool stopped = Run.ConsoleStop && !AException;
        Run.FailedTasks += stopped ? 0 : 1;
        if (I) {
            I->done = false;
            I->Progress = 0;
            I->_converter = "0";
            // A task that a stop kept from starting shows nothing.
            I->TimeString = !stopped ? T.FailedMark : e.Started ? T.StoppedMark : std::string();
        }
        const std::string& out = e.OutputFile;
        // A failed task's output is cut off or empty: it does not stay
        // under the name of a finished file. A stopped one was finished.
        if (!stopped && !out.empty()) ::unlink(out.c_str());
        if (stopped && !out.empty()) e.OutputFile = MoveToFinalName(out, e.FinalFile);
        if (AException || lacking) {
            if (out.size() > 4 && EndsWith(out, ".ass"))
                r.ErrorText = T.SubtitleFailed;
            else {
                // What failed first, then the file it is about.
                r.ErrorText = T.TaskFailed + "\r" + plat::ExtractFileName(out);
                if (!e.FailureReason.empty()) r.ErrorText += "\r" + e.FailureReason;
                if (AHardwareHint && !lacking) r.ErrorText += "\r\r" + T.HardwareHint;
            }
        }
        return r;
    }
    r.Succeeded = true;
    if (!I) return r;
    if (e.MergePart == 1) {
        // The row waits for the merge step only when all its parts came out
        // (a failed part keeps the row shown failed).
        bool all = true;
        for (const TTaskMapEntry& x : Run.TaskMap)
            if (x.ItemIndex == e.ItemIndex && (!x.Finished || x.Failed)) all = false;
        if (TDVDItem* m = MemberOf(*I, e.PartIndex)) {
            m->Progress = 100;
            m->_converter = "0";
        }
        if (all) {
            I->done = false;
            I->Progress = 90;
            I->_converter = "0";
            I->TimeString.clear();
        }
        r.OutputFile = e.OutputFile;
        return r;
    }
    // An item with several clips is done when its last clip ended and
    // none of them failed; a failed clip keeps it shown failed.
    bool all = true;
    for (const TTaskMapEntry& x : Run.TaskMap)
        if (x.ItemIndex == e.ItemIndex && !x.Finished) all = false;
    if (ItemHasFailedTask(Run, e.ItemIndex)) {
        I->done = false;
        I->Progress = 0;
        I->TimeString = T.FailedMark;
    } else {
        if (all) {
            I->done = true;
            I->Progress = 100;
        }
        I->TimeString.clear();
    }
    I->_converter = "0";
    r.OutputFile = FinalOutputName(MoveToFinalName(e.OutputFile, e.FinalFile), ARandom);
    e.OutputFile = r.OutputFile;
    r.PlaySound = ASoundWanted;
    return r;
}

int FinishedItemCount(const TDVDItemList& AList) {
    int n = 0;
    for (int i = 0; i < AList.Count(); i++)
        if (AList.Items(i)->check && AList.Items(i)->done) n++;
    return n;
}

TRunEndDecision DecideRunEnd(const TRunState& Run, const std::string& ALastOutputFile) {
    TRunEndDecision d;
    if (Run.ConsoleStop || ALastOutputFile.empty()) return d;
    d.ShowEndWindow = true;
    d.RunEndAction = Run.FailedTasks == 0;
    return d;
}

} // namespace converter
