// The farewell window (TForm1): one borderless promotional window of
// 900 x 417 with rounded corners and its shadow back window, in one of
// seven languages chosen by the language index, with two picture buttons:
// the first opens the product page of that language through the shell and
// closes the window, the second only closes it. Pressing the mouse on the
// window picture drags the window.
//
// Languages by index (pictures farewell_image_<code>, farewell_button1_<code>,
// farewell_button2_<code> of the resource folder; the page's query code):
//   0 English en, 1 German de, 2 French fr, 3 Spanish es, 4 Japanese jp,
//   5 Chinese (traditional) cht, 6 Chinese (simplified) chs.
// Every other index is English, with the English page.
//
// The product page is https://<host>/movanta-app/?uns-<code>-free, the
// Japanese one https://<host>/jp/movanta-app/?uns-jp-free; the host is the
// build setting MOVANTA_PRODUCT_HOST (farewell/CMakeLists.txt).
#pragma once

#include "farewell/KelpButtonXP.h"
#include "farewell/MainBack.h"
#include "platform/qt/Forms.h"

#include <string>
#include <vector>

namespace farewell {

constexpr int LanguageCount = 7;
// The query code of a language index ("en" for an index outside 0..6),
// which also names its pictures.
const char* LanguageCode(int lan);
// The language index of a command-line argument: a decimal number (an
// optional sign and digits, nothing else) from 0 to 6; anything else gives 0.
int LanguageIndexOf(const std::string& arg);

// The product site's host: the build setting.
std::string ProductHost();
// Whether a host setting is a plain host name: letters, digits, '-' and '.'
// (no leading or trailing '-' or '.'), optionally ":" and a port number.
bool IsPlainHost(const std::string& host);
// The product page of a language on a host; empty when the host is not a
// plain host name (then nothing is opened).
std::string ProductPageAddress(int lan, const std::string& host);

// The command line's arguments after the program's name (set by the
// program's start; FormCreate reads the first).
std::vector<std::string>& CommandLineArguments();

class TForm1 : public ui::TForm {
public:
    explicit TForm1(QWidget* owner = nullptr);
    ~TForm1() override;

    ui::TImage* Image1;
    TKelpButtonXP* button1;
    TKelpButtonXP* button2;
    Tmain_back* shadow_back = nullptr;
    int lan = 0;
    std::string link;

    // The pictures of one language: the window picture and the two strips.
    struct TLanguagePictures {
        ui::TPicture Image, button1, button2;
    };
    // The pictures of every language (index as above). Element 0 holds the
    // English pictures, which Image1, button1 and button2 hold when the
    // window is created.
    TLanguagePictures Pictures[LanguageCount];

    // Places the back window 18 pixels up and left of the window.
    void AdjustBackFormPosition();

    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender, ui::TCloseAction& Action);
    void Image1MouseDown(QObject* Sender, ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y);
    void button1Click(QObject* Sender);
    void button2Click(QObject* Sender);

    static constexpr int ClientWidth = 900, ClientHeight = 417;
    static constexpr int BackOffset = 18;

protected:
    // The move message (WMMove).
    void Moved() override;

private:
    void SetRoundRegion();
};

extern TForm1* Form1;

} // namespace farewell
