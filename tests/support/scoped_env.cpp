/*
 * Records the variable's value, or its absence, at construction, and the destructor hands that
 * back to set(), which either sets or unsets it.
 */
#include "scoped_env.hpp"

#include <cstdlib>

namespace brisvane {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char *old = std::getenv(name_.c_str())) old_ = old;
    set(value);
}

ScopedEnv::~ScopedEnv() { set(old_); }

void ScopedEnv::set(const std::optional<std::string> &value) const {
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace brisvane
