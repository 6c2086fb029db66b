#pragma once
// PasteQueue lets one paste at a time write the clipboard and send the chord, in the order the
// pastes asked. A paste may wait long (for the hotkey of the next dictation to be released);
// a later one must neither overwrite the clipboard under it nor overtake it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mirelo {

class PasteQueue {
  public:
    // Held for the whole of one paste; the next in line goes when it is destroyed.
    class Turn {
      public:
        explicit Turn(PasteQueue& queue) : queue_(&queue) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { queue_->_end_turn(); }

      private:
        PasteQueue* queue_;
    };

    // Blocks until every paste that asked earlier has ended.
    [[nodiscard]] Turn wait_for_turn();

  private:
    void _end_turn();

    std::mutex mutex_;
    std::condition_variable turn_ended_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace mirelo
