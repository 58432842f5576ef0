// movanta: the desktop program.
#include "program/ProgramEntry.h"

int main(int argc, char** argv) {
    return program::RunMovanta(argc, argv);
}
