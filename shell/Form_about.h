// The about box: the program's name, its version ("v 28.0", the version the
// version check compares against), a short text and the product's web
// address (with the address of the site's Japanese section when the language
// is "jp"). A click on an address label opens it (https only). Shown modally
// by the home window's "About" entry, centred on the home window.
#pragma once

#include "controls/KelpLabel.h"
#include "shell/ShellWindows.h"

namespace shell {

inline constexpr const char* kProductAddress = "https://movanta.example.org/";
inline constexpr const char* kProductAddressJp = "https://movanta.example.org/jp/";

class TForm_about : public TSkinnedForm {
public:
    TForm_about();

    ui::TImage* imgBack;
    ui::TLabel* Label1;           // "string_0483"
    ui::TLabel* Label_ver;        // "v 28.0"
    controls::TKelpLabel* Label3; // "string_0485"
    ui::TLabel* Label_web;        // the product's address
    ui::TLabel* Label_webjp;      // the Japanese section's address ("jp" only)
    controls::TKelpButton* KelpButton2;

    void ApplyTexts();
    // The activation's steps: line spacing and the "jp" address.
    void ApplyLanguageLayout();

    static constexpr int FormWidth = 523, FormHeight = 614;

private:
};

extern TForm_about* Form_about;

} // namespace shell
