// movanta-farewell [LANGUAGE]: the farewell window, in the language of the
// index LANGUAGE (0 English, 1 German, 2 French, 3 Spanish, 4 Japanese,
// 5 Chinese traditional, 6 Chinese simplified; anything else: English).
#include "farewell/FarewellProgram.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    return farewell::RunFarewell(args);
}
