#include "shell/SkinnedForm.h"

#include <QApplication>
#include <QBitmap>
#include <QPainter>
#include <QWheelEvent>

namespace shell {

// Sees the wheel messages of every widget of the window.
class TSkinnedForm::TWheelFilter : public QObject {
public:
    explicit TWheelFilter(TSkinnedForm* form) : FForm(form) { qApp->installEventFilter(this); }
    ~TWheelFilter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() != QEvent::Wheel)
            return false;
        auto* w = qobject_cast<QWidget*>(target);
        if (!w || w->window() != FForm)
            return false;
        // Once per message: Qt offers an ignored wheel event to each parent.
        auto* we = static_cast<QWheelEvent*>(e);
        if (we == FLast)
            return false;
        FLast = we;
        FForm->WheelTurn(we->angleDelta().y());
        return false;
    }

private:
    TSkinnedForm* FForm;
    QWheelEvent* FLast = nullptr;
};

TSkinnedForm::TSkinnedForm(QWidget* owner) : ui::TForm(owner) {}

TSkinnedForm::~TSkinnedForm() {
    delete FWheel;
    delete FBack;
}

void TSkinnedForm::SetRoundRegion() {
    if (width() <= 0 || height() <= 0)
        return;
    QBitmap bm(size());
    bm.fill(Qt::color0);
    QPainter p(&bm);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawRoundedRect(QRectF(0, 0, width(), height()), 2.5, 2.5);
    p.end();
    setMask(bm);
}

void TSkinnedForm::CreateFrame(const std::string& backPicture) {
    SetRoundRegion();
    if (!FBack)
        FBack = new Tmain_back();
    YXForm_FromResource(FBack, backPicture);
}

void TSkinnedForm::AdjustBackFormPosition() {
    if (FBack)
        FBack->move(x() - BackOffset, y() - BackOffset);
}

void TSkinnedForm::ShowFramed() {
    if (FBack)
        FBack->show();
    Show();
    AdjustBackFormPosition();
    if (FBack)
        FBack->stackUnder(this);
    BringToFront();
}

void TSkinnedForm::Moved() {
    AdjustBackFormPosition();
}

void TSkinnedForm::hideEvent(QHideEvent* e) {
    if (FBack && !e->spontaneous())
        FBack->hide();
    ui::TForm::hideEvent(e);
}

void TSkinnedForm::resizeEvent(QResizeEvent*) {
    if (!mask().isEmpty())
        SetRoundRegion();
}

void TSkinnedForm::BindDrag(ui::TControl* c) {
    c->OnMouseDown = [this, c](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        StartWindowDrag(c->mapToGlobal(QPoint(x, y)));
    };
}

void TSkinnedForm::SetWheelScrollBar(controls::TKelpScrollBarXp* bar) {
    FWheelBar = bar;
    if (bar && !FWheel)
        FWheel = new TWheelFilter(this);
}

void TSkinnedForm::WheelTurn(int delta) {
    controls::TKelpScrollBarXp* bar = FWheelBar;
    if (!bar || delta == 0)
        return;
    if (bar->ShowHeight() < bar->MaxHeight() && bar->Visible())
        bar->SetPosition(bar->Position() + (delta < 0 ? WheelStep : -WheelStep));
}

} // namespace shell
