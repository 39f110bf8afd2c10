#include "service/state.hpp"

namespace brisvane {

bool drop_session(std::optional<Session> &session) noexcept {
    if (!session) return false;
    wipe(session->seed.data(), session->seed.size());
    session.reset();
    return true;
}

}  // namespace brisvane
