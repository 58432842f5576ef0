/*
 * Builds the message of a failed assertion and throws it, naming the source file without its
 * folder or extension.
 */
#include "platform/Exceptions.h"

#include <cstring>

namespace plat {

// Only the last dot is cut: "src/Foo.cpp" gives "Foo" and "Foo.test.cpp" gives "Foo.test".
static std::string UnitName(const char* file) {
    const char* slash = std::strrchr(file, '/');
    std::string name = slash ? slash + 1 : file;
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

EAssertionFailed::EAssertionFailed(const char* unit, int line, const char* expr)
    : Exception("Assertion failure (" + UnitName(unit) + ", line " + std::to_string(line) + "): " + expr) {}

void RaiseAssertion(const char* unit, int line, const char* expr) {
    throw EAssertionFailed(unit, line, expr);
}

} // namespace plat
