/*
 * Each method holds the one mutex for its whole body, so a push either lands before a close or is
 * refused.
 */
#include "core/utterance_queue.h"

namespace quorvane {

bool UtteranceQueue::push(Utterance utterance) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(utterance));
    return true;
}

void UtteranceQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

std::optional<Utterance> UtteranceQueue::take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    // Moved out before the pop destroys the element, so the samples are not copied.
    Utterance front = std::move(items_.front());
    items_.pop_front();
    return front;
}

bool UtteranceQueue::ended() const {
    std::lock_guard lock(mutex_);
    return closed_ && items_.empty();
}

std::size_t UtteranceQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace quorvane
