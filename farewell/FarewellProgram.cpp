/*
 * Stores the arguments first, because the window's FormCreate picks its language from them, then
 * runs the message loop unless building the window throws.
 */
#include "farewell/FarewellProgram.h"

#include "farewell/Unit1.h"
#include "platform/qt/Forms.h"

#include <cstdio>
#include <exception>

namespace farewell {

int RunFarewell(const std::vector<std::string>& args) {
    CommandLineArguments() = args;
    ui::TApplication app;
    app.SetTitle("Movanta");
    try {
        app.CreateForm(Form1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movanta-farewell: %s\n", e.what());
        return 1;
    }
    app.Run();
    return 0;
}

} // namespace farewell
