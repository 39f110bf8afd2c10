#include "service/state.hpp"

namespace brisvane {

bool drop_session(std::optional<Session> &session) noexcept {
    if (!session) return false;
    wipe(session->seed.data(), session->seed.size());
    session.reset();
    return true;
}

void lock_wallet(Inner &inner) noexcept {
    {
        auto session = inner.session.lock();
        drop_session(*session);
    }
    {
        auto pending = inner.pending_send.lock();
        pending->reset();
    }
}

}  // namespace brisvane
