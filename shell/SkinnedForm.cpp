#include "shell/SkinnedForm.h"

#include "shell/Language.h"

#include <QApplication>
#include <QWheelEvent>

namespace shell {

// Sees the wheel messages of every widget of the window, and counts each
// turn once.
//
// A turn from the window system arrives spontaneous at the widget under the
// mouse; while it is ignored Qt offers the same event object, no longer
// spontaneous, to each parent in turn (and a scroll area hands it to its
// scroll bar): those deliveries are the same turn. Qt builds each turn's
// event at the same stack place, so the address alone does not tell turns
// apart: a delivery belongs to the last turn only when it is not
// spontaneous, is that turn's object and carries its time, place and
// deltas. Events sent by code (not spontaneous, never offered to parents)
// count each.
class TSkinnedForm::TWheelFilter : public QObject {
public:
    explicit TWheelFilter(TSkinnedForm* form) : FForm(form) { qApp->installEventFilter(this); }
    ~TWheelFilter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() != QEvent::Wheel) return false;
        auto* w = qobject_cast<QWidget*>(target);
        if (!w || w->window() != FForm) return false;
        auto* we = static_cast<QWheelEvent*>(e);
        TTurn turn{we->timestamp(), we->globalPosition(), we->angleDelta(),    we->pixelDelta(),
                   we->phase(),     we->source(),         we->pointingDevice()};
        if (!we->spontaneous() && we == FLast && turn == FLastTurn) return false;
        if (we->spontaneous()) {
            FLast = we;
            FLastTurn = turn;
        }
        FForm->WheelTurn(we->angleDelta().y());
        return false;
    }

private:
    struct TTurn {
        quint64 time = 0;
        QPointF global;
        QPoint angle, pixel;
        Qt::ScrollPhase phase = Qt::NoScrollPhase;
        Qt::MouseEventSource source = Qt::MouseEventNotSynthesized;
        const QPointingDevice* device = nullptr;
        bool operator==(const TTurn&) const = default;
    };
    TSkinnedForm* FForm;
    // The last spontaneous delivery; only compared, never read through.
    const QWheelEvent* FLast = nullptr;
    TTurn FLastTurn;
};

TSkinnedForm::TSkinnedForm(QWidget* owner) : ui::TForm(owner) {}

TSkinnedForm::~TSkinnedForm() {
    if (FApplier) RemoveLanApplier(FApplier);
    delete FWheel;
    delete FBack;
}

void TSkinnedForm::CloseBackForm() {
    if (FBack) FBack->Close();
}

void TSkinnedForm::KeepTextsApplied(std::function<void()> apply) {
    if (FApplier) RemoveLanApplier(FApplier);
    FApplier = AddLanApplier(std::move(apply));
}

void TSkinnedForm::SetRoundRegion() {
    ui::SetRoundRegion(this);
}

void TSkinnedForm::CreateFrame(const std::string& backPicture) {
    SetRoundRegion();
    if (!FBack) FBack = new Tmain_back();
    YXForm_FromResource(FBack, backPicture);
}

void TSkinnedForm::AdjustBackFormPosition() {
    if (FBack) FBack->move(x() - BackOffset, y() - BackOffset);
}

void TSkinnedForm::ShowFramed() {
    if (FBack) FBack->show();
    Show();
    AdjustBackFormPosition();
    if (FBack) FBack->stackUnder(this);
    BringToFront();
}

void TSkinnedForm::Moved() {
    AdjustBackFormPosition();
}

void TSkinnedForm::hideEvent(QHideEvent* e) {
    if (FBack && !e->spontaneous()) FBack->hide();
    ui::TForm::hideEvent(e);
}

void TSkinnedForm::resizeEvent(QResizeEvent*) {
    if (!mask().isEmpty()) SetRoundRegion();
}

void TSkinnedForm::BindDrag(ui::TControl* c) {
    c->OnMouseDown = [this, c](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        StartWindowDrag(c->mapToGlobal(QPoint(x, y)));
    };
}

void TSkinnedForm::SetWheelScrollBar(controls::TKelpScrollBarXp* bar) {
    FWheelBar = bar;
    if (bar && !FWheel) FWheel = new TWheelFilter(this);
}

void TSkinnedForm::WheelTurn(int delta) {
    controls::TKelpScrollBarXp* bar = FWheelBar;
    if (!bar || delta == 0) return;
    if (bar->ShowHeight() < bar->MaxHeight() && bar->Visible())
        bar->SetPosition(bar->Position() + (delta < 0 ? WheelStep : -WheelStep));
}

} // namespace shell
