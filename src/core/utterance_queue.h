#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane {

// One utterance cut from the radio feed.
struct Utterance {
    std::vector<float> samples;
    bool continuesPrevious = false;  // the call went on past the length cap of the one before
    std::uint64_t number = 0;        // Segmenter::utterancesBegun() when it was cut
};

// The utterances cut from the radio feed and not yet taken for processing: first in, first
// out, no bound, nothing dropped. Pushed from the capture's thread, taken on the main thread.
// Closing ends the producer side: what is queued can still be taken, and afterwards the queue
// reports that it has ended.
class UtteranceQueue {
  public:
    // False (and nothing queued) once the queue is closed.
    bool push(Utterance utterance);
    void close();
    // The oldest utterance, if any.
    std::optional<Utterance> take();
    // Closed and empty: nothing will ever come out of it again.
    bool ended() const;
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::deque<Utterance> items_;
    bool closed_ = false;
};

}  // namespace quorvane
