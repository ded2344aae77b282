#include "adapters/translator.h"

#include <QMetaObject>
#include <QPromise>
#include <QThread>

#include <exception>
#include <map>
#include <mutex>
#include <vector>

namespace quorvane {

namespace {

using Model = std::shared_ptr<const mt::TranslatorModel>;

QString pairNames(const Lang& from, const Lang& to) {
    return from.name + QStringLiteral(" → ") + to.name;
}

}  // namespace

// Loaded models by pack, so that pairs sharing a pack (es>ru and en>ru both end in en>ru) hold
// one copy of it in memory. Used from the worker threads.
class ModelCache {
  public:
    Model get(const PackStore& store, const PackPair& pack) {
        std::lock_guard lock(mutex_);
        std::weak_ptr<const mt::TranslatorModel>& slot = models_[pack.key()];
        Model model = slot.lock();
        if (!model) {
            model = store.load(pack);
            if (!model) throw mt::Error("the pack's model did not load");
            slot = model;
        }
        return model;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        models_.clear();
    }

    // After a failed translation: the next call loads these packs afresh, even if a reference
    // to the old model is still being let go somewhere for a moment.
    void forget(const QList<PackPair>& packs) {
        std::lock_guard lock(mutex_);
        for (const PackPair& pack : packs) models_.erase(pack.key());
    }

  private:
    std::mutex mutex_;
    std::map<QString, std::weak_ptr<const mt::TranslatorModel>> models_;
};

// The loaded models of one pair, in the order the text goes through them. Created on the
// translator's thread; its models are loaded by the first translation that runs.
struct Translator::Session {
    explicit Session(QList<PackPair> route) : packs(std::move(route)) {}

    QString translate(const PackStore& store, ModelCache& cache, const QString& text) {
        std::vector<Model> chain;
        {
            std::lock_guard lock(mutex);
            if (models.empty()) {
                // Kept only when every hop loaded: a half-loaded chain would pass the text
                // through the first pack alone.
                std::vector<Model> loaded;
                for (const PackPair& pack : packs) loaded.push_back(cache.get(store, pack));
                models = std::move(loaded);
            }
            chain = models;
        }
        std::string current = text.toStdString();
        for (const Model& model : chain) current = model->translate(current);
        return QString::fromStdString(current);
    }

    const QList<PackPair> packs;
    std::mutex mutex;
    std::vector<Model> models;
};

Translator::Translator(QObject* parent) : Translator(PackStore::standard(), parent) {}

std::shared_ptr<const PackStore> Translator::currentStore() const {
    std::lock_guard lock(storeMutex_);
    return store_;
}

void Translator::setCatalog(PackCatalog catalog) {
    auto store = std::make_shared<PackStore>(*currentStore());
    store->setCatalog(std::move(catalog));
    std::lock_guard lock(storeMutex_);
    store_ = std::move(store);
}

Translator::Translator(PackStore store, QObject* parent)
    : QObject(parent),
      store_(std::make_shared<const PackStore>(std::move(store))),
      cache_(std::make_shared<ModelCache>()) {
    // Loading one pair's model may overlap translating another's; the engine spreads each
    // translation over the cores itself.
    workers_.setMaxThreadCount(2);
}

Translator::~Translator() {
    // Work not started yet is dropped (its futures end cancelled); running work is waited for.
    workers_.clear();
    workers_.waitForDone();
}

QString Translator::pairKey(const Lang& from, const Lang& to) {
    return from.code + QLatin1Char('>') + to.code;
}

template <class F>
void Translator::onOwnThread(F&& f) {
    if (QThread::currentThread() == thread()) {
        f();
    } else {
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
    }
}

template <class R, class F>
QFuture<R> Translator::askStore(F query) {
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> future = promise->future();
    onOwnThread([this, promise, query] {
        workers_.start([store = currentStore(), promise, query] {
            promise->addResult(query(*store));
            promise->finish();
        });
    });
    return future;
}

QFuture<PackStatus> Translator::status(const Lang& from, const Lang& to) {
    const PackPair pair{from.code, to.code};
    return askStore<PackStatus>([pair](const PackStore& store) { return store.status(pair); });
}

QFuture<PackRoute> Translator::route(const Lang& from, const Lang& to) {
    const PackPair pair{from.code, to.code};
    return askStore<PackRoute>([pair](const PackStore& store) { return store.route(pair); });
}

void Translator::reload() {
    onOwnThread([this] {
        sessions_.clear();
        cache_->clear();
    });
}

QFuture<QString> Translator::translate(const QString& text, const Lang& from, const Lang& to) {
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    onOwnThread([this, promise, text, from, to] { startTranslation(promise, text, from, to); });
    return future;
}

void Translator::startTranslation(std::shared_ptr<QPromise<QString>> promise, const QString& text,
                                  const Lang& from, const Lang& to) {
    if (from.code == to.code) {
        promise->addResult(text);
        promise->finish();
        return;
    }
    // Asked on every call: a pack removed since the last call is noticed at once, one
    // installed meanwhile works without a restart.
    workers_.start([this, store = currentStore(), promise, text, from, to] {
        const PackRoute route = store->route({from.code, to.code});
        QMetaObject::invokeMethod(
            this,
            [this, promise, text, from, to, route] { runRoute(promise, text, from, to, route); },
            Qt::QueuedConnection);
    });
}

void Translator::runRoute(std::shared_ptr<QPromise<QString>> promise, const QString& text,
                          const Lang& from, const Lang& to, const PackRoute& route) {
    if (route.status != PackStatus::installed) {
        promise->setException(
            std::make_exception_ptr(TranslatorError::notInstalled(pairNames(from, to))));
        promise->finish();
        return;
    }
    // Looked up and stored without a wait in between: concurrent calls for one pair share one
    // session.
    const QString key = pairKey(from, to);
    std::shared_ptr<Session>& slot = sessions_[key];
    if (!slot) slot = std::make_shared<Session>(route.packs);
    std::shared_ptr<Session> session = slot;

    workers_.start([this, store = currentStore(), cache = cache_, session, promise, text, key] {
        QString result;
        std::exception_ptr error;
        try {
            result = session->translate(*store, *cache, text);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [this, session, promise, key, result, error] {
                if (error) {
                    // The next call for the pair starts from a fresh session; one that has
                    // replaced this session meanwhile stays.
                    const auto it = sessions_.constFind(key);
                    if (it != sessions_.constEnd() && it.value() == session) sessions_.remove(key);
                    cache_->forget(session->packs);
                    promise->setException(error);
                } else {
                    promise->addResult(result);
                }
                promise->finish();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace quorvane
