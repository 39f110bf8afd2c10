// A reply handed from the thread that made it to the window's main loop.
//
// A reply may carry a new recovery phrase, so it is wiped wherever it is let
// go: after the page has been given it, and on every way out should there be
// no memory to queue it. The work that will give it is made first, with an
// empty place for the reply; only then is the reply moved there, which
// allocates nothing, and the work queued, which cannot fail.
//
//   hand_over_reply(std::move(reply),
//                   [pending](const Reply &r) { pending->answer(r); },
//                   [](std::unique_ptr<MainWork> work) noexcept { queue_on_main(std::move(work)); });
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "base/secret.hpp"
#include "frame/frame.hpp"

namespace brisvane {

using MainWork = std::function<void()>;

// Queues work for the main loop; `queue(std::unique_ptr<MainWork>)` must
// not throw. `answer(const Reply &)` runs on the main loop and gives the page
// the reply, which is wiped after it. Throws std::bad_alloc when there is no
// memory for the work; the reply is wiped then too.
template <class Answer, class Queue> void hand_over_reply(Reply reply, Answer answer, Queue queue) {
    // A reply wiped as it goes, wherever that is.
    struct Wiped {
        Reply reply;
        ~Wiped() {
            if (reply) wipe_string(*reply);
        }
    };
    struct WipedHere {
        Reply &reply;
        ~WipedHere() {
            if (reply) wipe_string(*reply);
        }
    } wiped_here{reply};
    auto held = std::make_shared<Wiped>();
    auto work = std::make_unique<MainWork>([answer = std::move(answer), held] {
        answer(held->reply);
        if (held->reply) wipe_string(*held->reply);
    });
    held->reply = std::move(reply);
    queue(std::move(work));
}

}  // namespace brisvane
