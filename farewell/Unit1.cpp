/*
 * Builds the window with the pictures of all languages loaded, then lets FormCreate pick one
 * language from the first argument and swap in its pictures and page link. The shadow window is a
 * separate top-level window, so showing, moving and closing the main window each have a handler
 * here that takes it along. The link is built once from a checked host name; an empty link means
 * that the first button just closes the window.
 */
#include "farewell/Unit1.h"

#include "platform/qt/ShellOpen.h"

#include <cctype>
#include <climits>

#ifndef MOVANTA_PRODUCT_HOST
#define MOVANTA_PRODUCT_HOST "www.movanta.example"
#endif

namespace farewell {

TForm1* Form1 = nullptr;

namespace {

constexpr const char* Codes[LanguageCount] = {"en", "de", "fr", "es", "jp", "cht", "chs"};

ui::TPicture LoadPicture(const std::string& name) {
    ui::TPicture p;
    std::string file = FindResourcePicture(name);
    // A picture that is not found and one that fails to load raise the same error, which leaves
    // the constructor and makes RunFarewell return 1.
    if (file.empty() || !p.LoadFromFile(file)) throw EResNotFound("Resource " + name + " not found");
    return p;
}

} // namespace

const char* LanguageCode(int lan) {
    return lan >= 0 && lan < LanguageCount ? Codes[lan] : Codes[0];
}

// Examples: "+3" gives 3 and "-0" gives 0; "7", "3x", "+" and an empty text give 0 as well, so bad
// input means English.
int LanguageIndexOf(const std::string& arg) {
    size_t i = 0;
    bool negative = false;
    if (i < arg.size() && (arg[i] == '+' || arg[i] == '-')) negative = arg[i++] == '-';
    if (i == arg.size()) return 0;
    long long v = 0;
    for (; i < arg.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(arg[i]))) return 0;
        v = v * 10 + (arg[i] - '0');
        // Leaving as soon as v passes INT_MAX keeps a long row of digits from overflowing the
        // 64-bit value.
        if (v > INT_MAX) return 0;
    }
    if (negative) v = -v;
    return v >= 0 && v < LanguageCount ? int(v) : 0;
}

std::string ProductHost() {
    return MOVANTA_PRODUCT_HOST;
}

bool IsPlainHost(const std::string& host) {
    size_t colon = host.find(':');
    // Without a colon find returns npos, and substr then takes the whole text as the name.
    std::string name = host.substr(0, colon);
    if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.' || name.back() == '-' ||
        name.back() == '.')
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    if (name.find("..") != std::string::npos) return false;
    if (colon != std::string::npos) {
        std::string port = host.substr(colon + 1);
        // Five digits at most keep stoi within int; 99999 passes here and is refused by the range
        // test below.
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        int n = std::stoi(port);
        if (n < 1 || n > 65535) return false;
    }
    return true;
}

std::string ProductPageAddress(int lan, const std::string& host) {
    if (!IsPlainHost(host)) return std::string();
    std::string code = LanguageCode(lan);
    return "https://" + host + (code == "jp" ? "/jp" : "") + "/movanta-app/?uns-" + code + "-free";
}

std::vector<std::string>& CommandLineArguments() {
    // Built on the first call, so the list exists whenever the program's start stores into it.
    static std::vector<std::string> args;
    return args;
}

TForm1::TForm1(QWidget* owner) : ui::TForm(owner) {
    SetName("Form1");
    SetCaption("Movanta");
    SetClientSize(ClientWidth, ClientHeight);
    setFixedSize(ClientWidth, ClientHeight);
    Image1 = new ui::TImage(this);
    Image1->SetName("Image1");
    Image1->SetBounds(0, 0, 900, 417);
    button1 = new TKelpButtonXP(this);
    button1->SetName("button1");
    button1->SetBounds(486, 332, 250, 50);
    button2 = new TKelpButtonXP(this);
    button2->SetName("button2");
    button2->SetBounds(749, 353, 147, 22);
    for (TKelpButtonXP* b : {button1, button2}) {
        b->SetAni(true);
        b->setCursor(ui::ToQCursor(ui::crHandPoint));
    }
    // The pictures the window carries: the English ones in its controls,
    // the other languages' held hidden.
    for (int i = 0; i < LanguageCount; ++i) {
        // Seven sets load before the window appears, so a missing picture of one language stops
        // the program even when another language is asked for.
        std::string code = Codes[i];
        Pictures[i].Image = LoadPicture("farewell_image_" + code);
        Pictures[i].button1 = LoadPicture("farewell_button1_" + code);
        Pictures[i].button2 = LoadPicture("farewell_button2_" + code);
    }
    Image1->Picture.Assign(Pictures[0].Image);
    Image1->PictureChanged();
    button1->SetPicture(Pictures[0].button1);
    button2->SetPicture(Pictures[0].button2);

    Image1->OnMouseDown = [this](QObject* s, ui::TMouseButton b, ui::TShiftState sh, int x, int y) {
        Image1MouseDown(s, b, sh, x, y);
    };
    button1->OnClick = [this](QObject* s) { button1Click(s); };
    button2->OnClick = [this](QObject* s) { button2Click(s); };
    OnCreate = [this](QObject* s) { FormCreate(s); };
    OnShow = [this](QObject* s) { FormShow(s); };
    OnClose = [this](QObject* s, ui::TCloseAction& a) { FormClose(s, a); };
}

TForm1::~TForm1() {
    // The back window is created without a parent, so no Qt parent deletes it.
    delete shadow_back;
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::SetRoundRegion() {
    ui::SetRoundRegion(this);
}

void TForm1::FormCreate(QObject*) {
    SetRoundRegion();
    if (!shadow_back) shadow_back = new Tmain_back();
    YXForm_FromResource(shadow_back, "shadow_back", "PngImage");
    CenterOnScreen();
    const std::vector<std::string>& args = CommandLineArguments();
    lan = args.empty() ? 0 : LanguageIndexOf(args[0]);
    link = ProductPageAddress(lan, ProductHost());
    // The constructor has put the English pictures in place, so index 0 needs no swap.
    if (lan != 0) {
        Image1->Picture.Assign(Pictures[lan].Image);
        Image1->PictureChanged();
        button1->SetPicture(Pictures[lan].button1);
        button2->SetPicture(Pictures[lan].button2);
    }
}

void TForm1::FormShow(QObject*) {
    if (!shadow_back) return;
    shadow_back->show();
    AdjustBackFormPosition();
    // Directly under the window: the shadow picture is not transparent
    // behind the window (and is solid where the screen cannot blend).
    shadow_back->stackUnder(this);
    BringToFront();
}

void TForm1::AdjustBackFormPosition() {
    // For a window at 100, 50 the shadow goes to 82, 32.
    if (shadow_back) shadow_back->move(x() - BackOffset, y() - BackOffset);
}

void TForm1::Moved() {
    AdjustBackFormPosition();
}

void TForm1::FormClose(QObject*, ui::TCloseAction&) {
    if (shadow_back) shadow_back->close();
}

void TForm1::Image1MouseDown(QObject*, ui::TMouseButton, ui::TShiftState, int X, int Y) {
    StartWindowDrag(Image1->mapToGlobal(QPoint(X, Y)));
}

void TForm1::button1Click(QObject*) {
    // Only the https page built above; a failure of the shell is not
    // reported, the window closes all the same.
    if (link.rfind("https://", 0) == 0) ui::ShellExecute("open", link);
    Close();
}

void TForm1::button2Click(QObject*) {
    Close();
}

} // namespace farewell
