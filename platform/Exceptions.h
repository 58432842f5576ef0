// The exception classes that the engine and the components raise.
#pragma once

#include <stdexcept>
#include <string>

namespace plat {

// Base of all exceptions of the program: carries a message text.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
    std::string Message() const { return what(); }
};

// Raised where the command-line transcoder would end the process.
class FFmpegException : public Exception {
public:
    using Exception::Exception;
};

// Internal consistency check failed: "Assertion failure (unit, line N)".
class EAssertionFailed : public Exception {
public:
    EAssertionFailed(const char* unit, int line, const char* expr);
};

[[noreturn]] void RaiseAssertion(const char* unit, int line, const char* expr);

} // namespace plat

using plat::FFmpegException;

// Checks an internal invariant; raises EAssertionFailed with the unit and line.
#define MOVANTA_ASSERT(cond)                                                                                           \
    do {                                                                                                               \
        if (!(cond)) ::plat::RaiseAssertion(__FILE__, __LINE__, #cond);                                                \
    } while (0)
