#pragma once

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <mutex>

#include "adapters/translator_error.h"
#include "language/langs.h"
#include "packs/pack_catalog.h"
#include "packs/pack_status.h"
#include "packs/pack_store.h"

namespace quorvane {

class ModelCache;

// Translates short texts between two languages with the installed packs. A pair without its own
// pack goes through English. It never downloads: a pair whose packs are not all installed is
// refused with TranslatorError::notInstalled.
//
// The bookkeeping (which pairs have a loaded model) belongs to the thread the translator lives
// on, the main thread; pack look-ups, model loading and translation run on its worker threads.
// Both operations may be called from any thread; the futures finish with the result, with the
// error as exception, or cancelled when the translator is destroyed first.
//
// The models compute on the pool the store's loader loads them with: in the application its one
// compute pool, a budget of cores shared with the Whisper model; a model loaded without one
// computes on nn::ComputePool::shared().
class Translator : public QObject {
    Q_OBJECT
  public:
    // Packs from PackStore::defaultRoot() with the shipped catalogue and the real engine.
    explicit Translator(QObject* parent = nullptr);
    explicit Translator(PackStore store, QObject* parent = nullptr);
    ~Translator() override;

    // "en>ru"
    static QString pairKey(const Lang& from, const Lang& to);

    QFuture<PackStatus> status(const Lang& from, const Lang& to);
    // The packs that serve the pair, whether they are installed and whether shipped ones serve.
    QFuture<PackRoute> route(const Lang& from, const Lang& to);
    QFuture<QString> translate(const QString& text, const Lang& from, const Lang& to);

    // Forgets the loaded models: the next translation of each pair reads its packs again (after
    // an install replaced one). Translations already running finish on the models they have.
    void reload();

    // Routes are judged with this catalogue from now on (a refreshed one); calls already running
    // keep the one they started with.
    void setCatalog(PackCatalog catalog);

    // Pairs with a model in memory, for the curious (tests, diagnostics).
    int sessionCount() const { return sessions_.size(); }

  private:
    struct Session;

    void startTranslation(std::shared_ptr<QPromise<QString>> promise, const QString& text,
                          const Lang& from, const Lang& to);
    void runRoute(std::shared_ptr<QPromise<QString>> promise, const QString& text, const Lang& from,
                  const Lang& to, const PackRoute& route);
    template <class F>
    void onOwnThread(F&& f);
    // Runs query(store) on a worker thread.
    template <class R, class F>
    QFuture<R> askStore(F query);

    // The store calls start with; replaced whole, never changed in place.
    std::shared_ptr<const PackStore> currentStore() const;
    mutable std::mutex storeMutex_;
    std::shared_ptr<const PackStore> store_;
    const std::shared_ptr<ModelCache> cache_;
    QHash<QString, std::shared_ptr<Session>> sessions_;  // by pair key
    QThreadPool workers_;  // last: waited for before anything else is torn down
};

}  // namespace quorvane
