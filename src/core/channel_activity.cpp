/*
 * Publishes the segmenter's state as one relaxed flag; the 20th speech frame already counts as
 * busy.
 */
#include "core/channel_activity.h"

#include "audio/segmenter.h"

namespace quorvane {

void ChannelActivity::update(const Segmenter& segmenter) {
    busy_.store(segmenter.inSpeech() && segmenter.speechFrames() >= busySpeechFrames,
                std::memory_order_relaxed);
}

}  // namespace quorvane
