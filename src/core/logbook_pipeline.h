#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/entry.h"
#include "logbook/logbook.h"

namespace quorvane {

class SoundPlayer;

// The radio logbook as the program keeps it: every received entry and every sent reply is
// appended as it happens, acknowledgements follow, and the logbook window searches, plays and
// exports through here.
//
// A received entry is shown (handed to its `show` function) once the logbook has committed it,
// so that an entry on screen is on disk and a killed process loses none of them. When the
// logbook cannot write (a locked, damaged or unreachable file), entries are shown at once and
// wait in the logbook's memory until writing works again; a commit that takes longer than
// `showAnywayAfter` (a stalled disk) does not hold an entry back either. Entries are shown in
// the order they were received. A writing problem is reported as the logbook problem and the
// status text; listening goes on.
//
// Threads: main thread. The logbook's own writer thread reports to it through queued calls.
class LogbookPipeline : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds showAnywayAfter{500};

    explicit LogbookPipeline(SoundPlayer& sounds);
    ~LogbookPipeline() override;

    // Opens (or creates) the logbook file; until then nothing is logged and entries are shown
    // at once.
    void open(const QString& path, int retentionDays);
    bool isOpen() const { return logbook_ != nullptr; }
    Logbook* logbook() const { return logbook_.get(); }

    // A received entry with its utterance (16 kHz mono) and the Whisper code of its language.
    // `keeping` says whether its clip may be let go while the file cannot be written.
    void received(Entry entry, const QString& languageCode, const std::vector<float>& clip,
                  std::function<void(const Entry&)> show,
                  Logbook::ClipKeeping keeping = Logbook::ClipKeeping::withinBound);
    void sent(LogbookEntry entry);
    void acknowledge(const Entry& entry, const QDateTime& when);
    void setRetentionDays(int days);

    // Reports the entries found (the newest first); a failure goes to the status text.
    void search(const LogbookQuery& query);
    QFuture<int> exportTo(const QString& file, const LogbookQuery& range, bool html);
    void playClip(qint64 id);

  signals:
    void statusChanged(const QString& text);
    // The received entry `id` is committed to the file as row `row`.
    void written(const QUuid& id, qint64 row);
    void problemChanged(const QString& text);  // empty: the logbook is written again
    void resultsChanged(const QList<quorvane::LogbookEntry>& results);

  private:
    struct Waiting {
        Entry entry;
        std::function<void(const Entry&)> show;
        std::chrono::steady_clock::time_point due;
        bool written = false;
    };

    void showReady();
    void writingChanged(const std::optional<LogbookError>& error);

    SoundPlayer& sounds_;
    std::unique_ptr<Logbook> logbook_;
    std::deque<Waiting> waiting_;
    QTimer due_;
    bool failing_ = false;
    quint64 searchGeneration_ = 0;
};

}  // namespace quorvane
