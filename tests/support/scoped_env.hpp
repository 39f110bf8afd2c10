// Sets (or with nothing, removes) one environment variable and puts the old
// value back when it goes away.
#pragma once

#include <optional>
#include <string>

namespace brisvane {

class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

    // Changes the value for the rest of the scope.
    void set(const std::optional<std::string> &value) const;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace brisvane
