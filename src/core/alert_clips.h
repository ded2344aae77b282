#pragma once

#include <QByteArray>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quorvane {

// Whether the alert labels (AlertDetector's) name a distress call: a Mayday, a Mayday relay or
// a distress signal in any of its languages. Its sound must never be let go.
bool isDistressCall(const QStringList& reasons);

// The sound of the listed alerts, so that an alert's row can play what was heard.
//
// Where a clip lives: from the moment its alert is made until the logbook has committed it, as
// FLAC in memory; after that only in the logbook file, which is read when the clip is played
// (only its row id stays here). Without a logbook, or while it cannot write, the FLAC stays in
// memory. That memory is bounded by `budgetBytes`: beyond it the oldest clips that are not
// distress calls are let go (a clip the logbook still has queued becomes playable again once it
// is written); a distress call's clip stays until the logbook holds it, whatever the bound.
// A clip is forgotten when its entry has left both lists.
//
// Threads: main thread.
class AlertClips {
  public:
    static constexpr qint64 defaultBudgetBytes = qint64(8) << 20;

    explicit AlertClips(qint64 budgetBytes = defaultBudgetBytes) : budget_(budgetBytes) {}

    // Keeps the clip (16 kHz mono) of the alert `id`, which is not listed yet.
    void keep(const QUuid& id, std::span<const float> samples, bool distress);
    // The alert is listed now: from here on, leaving the lists forgets its clip.
    void listed(const QUuid& id);
    // The logbook committed the alert with its clip as row `row`: the memory copy goes.
    void stored(const QUuid& id, qint64 row);
    // Forgets the clips of listed alerts for which `stillListed` answers false.
    void retain(const std::function<bool(const QUuid&)>& stillListed);

    // Where the clip of `id` is: FLAC in memory, or else a logbook row (0: neither, for now).
    struct Source {
        QByteArray flac;
        qint64 row = 0;
    };
    std::optional<Source> find(const QUuid& id) const;

    qint64 memoryBytes() const { return bytes_; }
    std::size_t size() const { return clips_.size(); }

  private:
    struct Clip {
        QUuid id;
        QByteArray flac;
        qint64 row = 0;
        bool distress = false;
        bool listed = false;
    };

    Clip* at(const QUuid& id);
    void release(Clip& clip);
    void trim();

    const qint64 budget_;
    qint64 bytes_ = 0;
    std::vector<Clip> clips_;  // oldest first
};

}  // namespace quorvane
