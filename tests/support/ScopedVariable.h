#pragma once
// An environment variable set (or, given null, unset) while the object lives, and put back
// as it was after.

#include <cstdlib>
#include <optional>
#include <string>

namespace korvane {

struct ScopedVariable {
    ScopedVariable(const char* name, const char* value) : name(name)
    {
        if (const char* was = std::getenv(name))
            previous = was;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { previous ? ::setenv(name, previous->c_str(), 1) : ::unsetenv(name); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    const char* name;
    std::optional<std::string> previous;
};

}  // namespace korvane
