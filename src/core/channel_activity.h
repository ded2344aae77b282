#pragma once

#include <atomic>

namespace quorvane {

class Segmenter;

// Whether another station is talking on the channel, for listen-before-talk. Judged after each
// chunk the segmenter has taken: the channel is busy while the segmenter is inside an
// utterance that already holds `busySpeechFrames` frames above the speech threshold, and free
// again once that utterance has ended (after the segmenter's own hangover). A short onset does
// not count: in followed open-squelch noise the segmenter starts a brief utterance now and then
// on the noise's flutter, and such a channel is free.
//
// Threads: update() and clear() on the thread that feeds the segmenter; busy() from any thread.
class ChannelActivity {
  public:
    static constexpr int busySpeechFrames = 20;  // 0.4 s of speech

    void update(const Segmenter& segmenter);
    // Nothing is known (not listening, or the feed is muted): the channel counts as free.
    void clear() { busy_.store(false, std::memory_order_relaxed); }
    bool busy() const { return busy_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> busy_{false};
};

}  // namespace quorvane
