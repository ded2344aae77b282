/*
 * Keeps the encoded sound of alerts in order of arrival until the logbook has it or the memory
 * budget forces it out. A clip is kept first, then marked as listed, and later given its logbook
 * row.
 */
#include "core/alert_clips.h"

#include <algorithm>

#include "language/alert_detector.h"
#include "logbook/clip_codec.h"

namespace quorvane {

bool isDistressCall(const QStringList& reasons) {
    static const QStringList distress = {QStringLiteral("Мэйдэй"),
                                         QStringLiteral("ретрансляция Мэйдэй"),
                                         QStringLiteral("сигнал бедствия")};
    const QStringList titles = AlertDetector::reasonTitles(reasons);
    return std::any_of(titles.begin(), titles.end(),
                       [](const QString& title) { return distress.contains(title); });
}

void AlertClips::keep(const QUuid& id, std::span<const float> samples, bool distress) {
    // The first clip of an alert wins; a repeated id or empty audio changes nothing.
    if (samples.empty() || at(id)) return;
    Clip clip{id, ClipCodec::encode(samples), 0, distress, false};
    bytes_ += clip.flac.size();
    clips_.push_back(std::move(clip));
    trim();
}

void AlertClips::listed(const QUuid& id) {
    if (Clip* clip = at(id)) clip->listed = true;
}

void AlertClips::stored(const QUuid& id, qint64 row) {
    if (Clip* clip = at(id)) {
        clip->row = row;
        release(*clip);
    }
}

void AlertClips::retain(const std::function<bool(const QUuid&)>& stillListed) {
    const auto gone = std::remove_if(clips_.begin(), clips_.end(), [&](const Clip& clip) {
        // A clip not yet listed survives, since it is kept before its alert enters any list.
        return clip.listed && !stillListed(clip.id);
    });
    for (auto it = gone; it != clips_.end(); ++it) bytes_ -= it->flac.size();
    clips_.erase(gone, clips_.end());
}

std::optional<AlertClips::Source> AlertClips::find(const QUuid& id) const {
    const auto it =
        std::find_if(clips_.begin(), clips_.end(), [&](const Clip& clip) { return clip.id == id; });
    if (it == clips_.end()) return std::nullopt;
    // A clip that was let go before being stored gives empty FLAC and row 0, unlike an unknown id,
    // which gives no source.
    return Source{it->flac, it->row};
}

// The pointer holds only until the vector next changes.
AlertClips::Clip* AlertClips::at(const QUuid& id) {
    const auto it =
        std::find_if(clips_.begin(), clips_.end(), [&](const Clip& clip) { return clip.id == id; });
    return it == clips_.end() ? nullptr : &*it;
}

// The entry stays, so its row can still be found or filled in later. Releasing twice subtracts
// zero.
void AlertClips::release(Clip& clip) {
    bytes_ -= clip.flac.size();
    clip.flac = QByteArray();
}

void AlertClips::trim() {
    // With a budget of 8 MB and clips of 3, 4 and 3 MB, the first is released and 7 MB remain. If
    // that one is a distress call, the second goes instead. Distress clips alone may exceed the
    // budget.
    for (Clip& clip : clips_) {
        if (bytes_ <= budget_) return;
        if (!clip.distress) release(clip);
    }
}

}  // namespace quorvane
