#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane {

// The utterances cut from the radio feed and not yet taken for processing: first in, first
// out, no bound, nothing dropped. Pushed from the capture's thread, taken on the main thread.
// Closing ends the producer side: what is queued can still be taken, and afterwards the queue
// reports that it has ended.
class UtteranceQueue {
  public:
    // False (and nothing queued) once the queue is closed.
    bool push(std::vector<float> utterance);
    void close();
    // The oldest utterance, if any.
    std::optional<std::vector<float>> take();
    // Closed and empty: nothing will ever come out of it again.
    bool ended() const;
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::deque<std::vector<float>> items_;
    bool closed_ = false;
};

}  // namespace quorvane
