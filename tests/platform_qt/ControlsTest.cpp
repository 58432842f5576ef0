/*
 * Checks the controls against real widgets: the order of mouse events, drawing that persists on a
 * control's face, stacking of windowed and windowless controls, and the behaviour of labels,
 * timers and image lists. A probe control writes each event it receives to a log owned by the
 * test, and counts its paints. Input comes from the qttest helpers, and colours are read back from
 * single pixels. Each test calls qttest::App before it makes a widget, since Qt needs its
 * application object first.
 */
#include "platform/qt/Controls.h"

#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <string>
#include <vector>

using namespace ui;

namespace {

// A windowless control that records what reaches it, and paints itself red.
class TProbe : public TGraphicControl {
public:
    explicit TProbe(QWidget* parent, std::vector<std::string>* log) : TGraphicControl(parent), FLog(log) {
        OnClick = [this](QObject*) { FLog->push_back("click"); };
        OnDblClick = [this](QObject*) { FLog->push_back("dblclick"); };
        // The shift state tells the second press of a double click from a plain one, so the log
        // can show both.
        OnMouseDown = [this](QObject*, TMouseButton, TShiftState s, int, int) {
            FLog->push_back(s & ssDouble ? "down(double)" : "down");
        };
        OnMouseUp = [this](QObject*, TMouseButton, TShiftState, int, int) { FLog->push_back("up"); };
    }
    // Lets a test tell a real repaint from a face that is merely shown again.
    int Paints = 0;

protected:
    void MouseEnter() override { FLog->push_back("enter"); }
    void MouseLeave() override { FLog->push_back("leave"); }
    void Paint() override {
        ++Paints;
        Canvas().Brush.Color = clRed;
        Canvas().FillRect(Rect(0, 0, Width(), Height()));
    }

private:
    std::vector<std::string>* FLog;
};

} // namespace

TEST(Controls, MouseMessagesInTheClassLibrarysOrder) {
    qttest::App();
    QWidget parent;
    parent.resize(100, 100);
    std::vector<std::string> log;
    // The parent widget owns the probe and deletes it, so the test does not.
    TProbe* p = new TProbe(&parent, &log);
    p->SetBounds(10, 10, 40, 40);
    parent.show();

    // The cases share one probe and one log and run in the order of the table.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> expect;
    } cases[] = {
        {"click inside",
         [&] {
             // The click is raised by the release, but before the mouse-up event, hence "click"
             // ahead of "up".
             qttest::Click(p, {5, 5});
         },
         {"down", "click", "up"}},
        {"release outside",
         [&] {
             qttest::Press(p, {5, 5});
             // Positions are relative to the control, which is 40 wide, so x 60 is outside. The
             // release still reaches the control that took the press, but makes no click.
             qttest::Release(p, {60, 5});
         },
         {"down", "up"}},
        {"double click",
         [&] {
             qttest::Click(p, {5, 5});
             // The second press raises "dblclick" before its "down(double)", and the release after
             // it gives only "up", not a second click.
             qttest::DoubleClick(p, {5, 5});
             qttest::Release(p, {5, 5});
         },
         {"down", "click", "up", "dblclick", "down(double)", "up"}},
        {"enter and leave",
         [&] {
             qttest::Enter(p);
             qttest::Leave(p);
         },
         {"enter", "leave"}},
        {"disabled: enter and leave still arrive, presses do not",
         [&] {
             p->SetEnabled(false);
             qttest::Enter(p);
             qttest::Click(p, {5, 5});
             qttest::Leave(p);
             // Enabled again so that the disabled state does not leak into a case added after this
             // one.
             p->SetEnabled(true);
         },
         {"enter", "leave"}},
    };
    for (auto& c : cases) {
        // Also drops whatever showing the parent may have logged.
        log.clear();
        c.act();
        EXPECT_EQ(log, c.expect) << c.name;
    }
}

TEST(Controls, FaceKeepsDrawingsMadeOutsidePaint) {
    qttest::App();
    QWidget parent;
    parent.resize(100, 100);
    std::vector<std::string> log;
    TProbe* p = new TProbe(&parent, &log);
    p->SetBounds(0, 0, 20, 20);
    parent.show();
    EXPECT_GE(p->Paints, 1);
    EXPECT_EQ(qttest::Pixel(p->Face(), 5, 5), clRed);
    // Drawing outside Paint stays on the face and is shown at once.
    p->Canvas().Brush.Color = clBlue;
    // Only the upper left 10 by 10 pixels turn blue, so (5,5) changes while (15,15) keeps the red
    // from Paint.
    p->Canvas().FillRect(Rect(0, 0, 10, 10));
    EXPECT_EQ(qttest::Pixel(p->Face(), 5, 5), clBlue);
    // The grab renders the control. Blue here means that showing it copies the face and does not
    // call Paint, which would fill it with red again.
    EXPECT_EQ(qttest::Pixel(p->grab().toImage(), 5, 5), clBlue);
    EXPECT_EQ(qttest::Pixel(p->Face(), 15, 15), clRed);
    // Invalidate runs Paint again.
    int before = p->Paints;
    p->Invalidate();
    // The count rises by exactly one with no event processing in between, so Invalidate paints
    // before it returns.
    EXPECT_EQ(p->Paints, before + 1);
    EXPECT_EQ(qttest::Pixel(p->Face(), 5, 5), clRed);
    // Where nothing is drawn the parent shows through.
    TGraphicControl* empty = new TGraphicControl(&parent);
    empty->SetBounds(0, 0, 5, 5);
    empty->Invalidate();
    // The base class draws nothing, so its face stays fully transparent.
    EXPECT_EQ(qAlpha(empty->Face().pixel(2, 2)), 0);
}

// The controls are created as before, panel, after, box, last, but must end up stacked as before,
// after, last, panel, box.
TEST(Controls, WindowedControlsStayAboveWindowlessSiblings) {
    qttest::App();
    QWidget parent;
    std::vector<std::string> log;
    TProbe* before = new TProbe(&parent, &log);
    TPanel* panel = new TPanel(&parent);
    TProbe* after = new TProbe(&parent, &log);
    TScrollBox* box = new TScrollBox(&parent);
    TProbe* last = new TProbe(&parent, &log);
    auto order = [&] {
        // Qt keeps child widgets in stacking order with the lowest first, so a smaller index means
        // further down.
        std::vector<QObject*> v;
        for (QObject* o : parent.children())
            v.push_back(o);
        return v;
    };
    auto index = [&](QObject* o) {
        auto v = order();
        return std::find(v.begin(), v.end(), o) - v.begin();
    };
    // Graphic controls keep their creation order among themselves, under
    // every windowed sibling.
    EXPECT_LT(index(before), index(after));
    EXPECT_LT(index(after), index(last));
    EXPECT_LT(index(last), index(panel));
    EXPECT_LT(index(last), index(box));
    EXPECT_LT(index(panel), index(box));

    // A scroll box moves its children.
    TLabel* inside = new TLabel(box);
    inside->SetBounds(3, 40, 10, 10);
    // The child's top goes from 40 to 40 - 30 = 10, and its left stays at 3.
    box->ScrollBy(0, -30);
    EXPECT_EQ(inside->Top(), 10);
    EXPECT_EQ(inside->Left(), 3);
}

TEST(Controls, LabelsTimersAndImageLists) {
    qttest::App();
    QWidget parent;
    parent.resize(200, 100);
    TLabel* l = new TLabel(&parent);
    l->Font.Name = "Arial";
    l->Font.Height = 16;
    l->SetColor(clWhite);
    l->SetCaption("Hello");
    parent.show();
    TCanvas measure;
    measure.Font = l->Font;
    // No size was set: the label takes its size from the caption, measured in the same font.
    EXPECT_EQ(l->Width(), measure.TextWidth("Hello"));
    EXPECT_EQ(l->Height(), measure.TextHeight("Hello"));
    l->SetTransparent(true);
    // The corner pixel had the white background before; with transparency on, a pixel without text
    // must have alpha 0.
    EXPECT_EQ(qAlpha(l->Face().pixel(l->Width() - 1, 0)), 0);

    int ticks = 0;
    TTimer t;
    t.SetEnabled(false);
    t.SetInterval(1);
    t.OnTimer = [&](QObject*) { ++ticks; };
    t.SetEnabled(true);
    QElapsedTimer clock;
    clock.start();
    // Two ticks are awaited because one would not show that the timer repeats.
    while (ticks < 2 && clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_GE(ticks, 2);
    t.SetEnabled(false);

    TImageList list(4, 4);
    QImage green(8, 8, QImage::Format_RGB32);
    green.fill(Qt::green);
    // Add returns the index of the new image, which Draw takes as its last argument.
    EXPECT_EQ(list.Add(green), 0);
    QImage target(10, 10, QImage::Format_ARGB32);
    target.fill(Qt::white);
    TCanvas c(&target);
    list.Draw(c, 2, 2, 0);
    // The list holds 4 by 4 images, so drawing at (2,2) covers pixels 2 to 5. Pixel (6,6) stays
    // white although the added picture was 8 by 8.
    EXPECT_EQ(qttest::Pixel(target, 5, 5), clLime);
    EXPECT_EQ(qttest::Pixel(target, 6, 6), clWhite);
}
