/*
 * A ticket lock: each Turn's end admits the next number.
 */
#include "paste/paste_queue.h"

namespace mirelo {

PasteQueue::Turn PasteQueue::wait_for_turn() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_ended_.wait(lock, [&] { return serving_ == ticket; });
    return Turn(*this);
}

void PasteQueue::_end_turn() {
    {
        std::lock_guard lock(mutex_);
        ++serving_;
    }
    // Wakes all, because notify_one could pick a waiter whose ticket isn't next.
    turn_ended_.notify_all();
}

}  // namespace mirelo
