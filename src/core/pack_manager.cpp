/*
 * Works out which translation directions the language settings need, publishes a table of their
 * pack status, and fetches the packs of one pair on request. refresh() asks the translator about
 * one pair after another through queryNext(). prepare() looks up the route on a worker, then
 * nextPack() and install() take turns for each missing pack until finishPreparation() ends the run
 * and refreshes the table. Steps are chained as future continuations on the main thread, and a
 * shared Refresh or Preparation object carries the state from one to the next.
 */
#include "core/pack_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include "adapters/translator.h"
#include "core/error_text.h"
#include "core/settings.h"
#include "core/working_state.h"
#include "download/download.h"
#include "download/download_error.h"
#include "language/langs.h"
#include "packs/pack_catalog_refresh.h"
#include "packs/pack_store.h"

namespace quorvane {

namespace {

// Looked up once, at the first call, and kept for the life of the program, so the reference stays
// valid.
const Lang& russian() {
    static const Lang ru = Langs::find(QStringLiteral("ru"));
    return ru;
}

PackPair packPair(const LangPair& pair) {
    return {pair.from.code, pair.to.code};
}

}  // namespace

// One pass over the table, kept alive by the continuations that hold it. `rows` grows in step with
// `pairs`, and its size is the index of the pair to ask about next.
struct PackManager::Refresh {
    quint64 generation = 0;
    QList<LangPair> pairs;
    QList<PackRow> rows;
    QPromise<void> promise;
};

// One pair being prepared: the packs of its route that are missing, downloaded and installed
// one after another.
struct PackManager::Preparation {
    LangPair pair;
    QList<PackEntry> missing;
    int index = 0;     // the pack being fetched
    int urlIndex = 0;  // its address being tried
    // Progress is weighted by the packs' sizes when the catalogue knows them all.
    QList<double> weights;
    // Sum of the weights of the packs already installed, in the same unit as `total`: bytes when
    // the sizes are known, otherwise a count of packs.
    double done = 0;
    double total = 0;
};

PackManager::PackManager(const Settings& settings, const WorkingState& state,
                         Translator& translator, PackStore& store)
    : settings_(settings), state_(state), translator_(translator), store_(store) {}

PackManager::~PackManager() {
    // Their results are posted here, so they must end while this object still exists.
    catalogueRefresh_.reset();
    download_.reset();
    // Covers the route look-up and a running installation, which use this pool.
    workers_.waitForDone();
}

void PackManager::refreshCatalogue() {
    const QString address = settings_.packCatalogURL().trimmed();
    if (address.isEmpty() || catalogueRefresh_ || !QDir().mkpath(downloadFolder())) return;
    catalogueRefresh_ =
        std::make_unique<PackCatalogRefresh>(QUrl(address, QUrl::StrictMode), downloadFolder());
    catalogueRefresh_->start().then(this, [this](QFuture<PackCatalog> done) {
        try {
            const PackCatalog catalog = done.result();
            // Both get the catalogue before refresh(), because the table is built from the
            // translator's answers.
            store_.setCatalog(catalog);
            translator_.setCatalog(catalog);
            refresh();
        } catch (const PackCatalogError& e) {
            emit statusChanged(e.description());
        }
    });
}

// With airLang "auto" and myTarget "en" the candidates are en>ru, ru>en and en>ru again, and the
// result is en>ru, ru>en. With "ru" for both nothing is needed and the list is empty. Traffic set
// to "auto" is prepared for as English.
QList<LangPair> PackManager::requiredPairs(const QString& airLang, const QString& myTarget) {
    const QString ru = russian().code;
    QList<LangPair> candidates;
    if (airLang != QStringLiteral("auto") && airLang != ru) {
        candidates.append({Langs::find(airLang), russian()});
    }
    if (airLang == QStringLiteral("auto")) {
        candidates.append({Langs::find(QStringLiteral("en")), russian()});
    }
    if (myTarget != ru) {
        candidates.append({russian(), Langs::find(myTarget)});
        candidates.append({Langs::find(myTarget), russian()});
    }
    QList<LangPair> pairs;
    QSet<QString> seen;
    for (const LangPair& pair : candidates) {
        if (seen.contains(pair.key())) continue;
        seen.insert(pair.key());
        pairs.append(pair);
    }
    return pairs;
}

// `shipped` matters only for an installed pair. Flags left out of the braces keep PackRow's
// default of false, so `demo` is set in the shipped case alone.
PackRow PackManager::row(const LangPair& pair, PackStatus status, bool shipped) {
    switch (status) {
        case PackStatus::installed:
            // The shipped packs know only the synthetic radio traffic they were trained on.
            if (shipped) return {pair.from, pair.to, QStringLiteral("демо-пакет"), true, true};
            return {pair.from, pair.to, QStringLiteral("установлен"), true};
        case PackStatus::supported:
            return {pair.from, pair.to, QStringLiteral("нужно скачать"), false};
        case PackStatus::unsupported:
            break;
    }
    return {pair.from, pair.to, QStringLiteral("не поддерживается"), false};
}

QFuture<void> PackManager::refresh() {
    auto refresh = std::make_shared<Refresh>();
    // Makes any refresh still under way stale: it runs to its end but no longer publishes its
    // rows.
    refresh->generation = ++refreshGeneration_;
    refresh->pairs =
        requiredPairs(settings_.text(Setting::airLang), settings_.text(Setting::myTarget));
    QFuture<void> future = refresh->promise.future();
    refresh->promise.start();
    if (refresh->pairs.isEmpty()) {
        // Needs no generation check, as nothing asynchronous has happened since the number was
        // taken.
        emit packStatusChanged({});
        refresh->promise.finish();
    } else {
        queryNext(refresh);
    }
    return future;
}

// One pair after another; the table is assigned once, whole, at the end.
void PackManager::queryNext(std::shared_ptr<Refresh> refresh) {
    // With two pairs, 0 rows selects the first pair and 1 row the second; at 2 rows the pass is
    // over. The list must not be empty, which refresh() checks.
    const LangPair pair = refresh->pairs.at(refresh->rows.size());
    translator_.route(pair.from, pair.to)
        .then(this, [this, refresh, pair](QFuture<PackRoute> done) {
            PackRoute route;
            try {
                route = done.result();
            } catch (...) {
                // A pair the store cannot judge is not offered.
            }
            // Must run after a failed query too: without a new row the size would not change and
            // the same pair would be asked about for ever.
            refresh->rows.append(row(pair, route.status, route.shipped));
            if (refresh->rows.size() < refresh->pairs.size()) {
                queryNext(refresh);
                return;
            }
            // A refresh started later (the settings changed meanwhile) has the table of
            // the current settings; this one's would be stale.
            if (refresh->generation == refreshGeneration_) emit packStatusChanged(refresh->rows);
            // A stale refresh finishes its promise as well, so whoever waits on its future is
            // released.
            refresh->promise.finish();
        });
}

QString PackManager::downloadFolder() const {
    const QFileInfo store(store_.root());
    // absolutePath() drops the last part of the path: a store at /data/packs gives
    // /data/PackDownloads.
    return QDir(store.absolutePath()).filePath(QStringLiteral("PackDownloads"));
}

// Only one preparation runs at a time, and a call during it is ignored. The flag is cleared only
// in finishPreparation(), so every way out of the steps below has to pass through there.
void PackManager::prepare(const LangPair& pair) {
    if (preparing_) return;
    preparing_ = true;
    emit prepConfigChanged(pair);
    emit packProgressChanged(0.0);
    // The worker gets its own PackStore object, since refreshCatalogue() may change store_ on the
    // main thread meanwhile.
    const PackStore store = store_;
    const PackPair wanted = packPair(pair);
    // The route and what is installed come from the file system: off the main thread.
    QtConcurrent::run(&workers_, [store, wanted] {
        const PackRoute route = store.route(wanted);
        QList<PackEntry> missing;
        for (const PackPair& pack : route.packs) {
            // A shipped demo pack is replaced by the catalogue's real one where there is one.
            if (store.isInstalled(pack) && !store.isShipped(pack)) continue;
            // A pack without a catalogue entry is passed over, so a shipped pack that has no
            // replacement is no error.
            if (const PackEntry* entry = store.catalog().find(pack)) missing.append(*entry);
        }
        return std::pair{route.status, missing};
    }).then(this, [this, pair](QFuture<std::pair<PackStatus, QList<PackEntry>>> done) {
        PackStatus status = PackStatus::unsupported;
        QList<PackEntry> missing;
        try {
            std::tie(status, missing) = done.result();
        } catch (...) {
            finishPreparation(std::current_exception());
            return;
        }
        // An installed or supported pair goes on. If nothing is missing, nextPack() finishes at
        // once without a download.
        if (status == PackStatus::unsupported) {
            finishPreparation(std::make_exception_ptr(
                PackError(PackError::Reason::notAPack,
                          QStringLiteral("для пары %1 → %2 нет пакета в каталоге")
                              .arg(pair.from.name, pair.to.name))));
            return;
        }
        auto prep = std::make_shared<Preparation>();
        prep->pair = pair;
        prep->missing = missing;
        // Sizes of 30 and 10 give a total of 40, so the first pack ends at 0.75. If one size is
        // unknown both weigh 1 and it ends at 0.5: mixing bytes with a placeholder would distort
        // the bar.
        const bool sized = std::all_of(missing.begin(), missing.end(),
                                       [](const PackEntry& e) { return e.size && *e.size > 0; });
        for (const PackEntry& e : missing) {
            prep->weights.append(sized ? static_cast<double>(*e.size) : 1.0);
            prep->total += prep->weights.back();
        }
        nextPack(prep);
    });
}

// Starts the download of the pack at `index` from the address at `urlIndex`. It is entered again
// after each installed pack and for each further address, and reports success once the index has
// passed the last pack.
void PackManager::nextPack(std::shared_ptr<Preparation> prep) {
    if (prep->index >= prep->missing.size()) {
        finishPreparation(nullptr);
        return;
    }
    const PackEntry& entry = prep->missing.at(prep->index);
    // Reached only by an entry with no addresses at all, because the retry below checks that
    // another one exists before moving on.
    if (prep->urlIndex >= entry.urls.size()) {
        finishPreparation(std::make_exception_ptr(PackError(
            PackError::Reason::unreadable,
            QStringLiteral("у пакета %1 нет адреса для скачивания").arg(entry.pair.key()))));
        return;
    }
    const QString folder = downloadFolder();
    if (!QDir().mkpath(folder)) {
        finishPreparation(std::make_exception_ptr(
            PackError(PackError::Reason::storage,
                      QStringLiteral("не удаётся создать папку «%1»").arg(folder))));
        return;
    }
    DownloadRequest request;
    request.url = QUrl(entry.urls.at(prep->urlIndex));
    // The name comes from the pair's codes (checked to be plain), never from the server.
    request.destination =
        QDir(folder).filePath(entry.pair.folderName() + QStringLiteral(".argosmodel"));
    request.expectedSize = entry.size;
    request.expectedSha256 = entry.sha256;

    // Copied out so that the progress callback never reads `prep`, which the main thread changes.
    // With weights 30 and 10, half of the second pack gives (30 + 0.5 * 10) / 40 = 0.875.
    const double weight = prep->weights.at(prep->index);
    const double before = prep->done;
    const double total = prep->total;
    auto progress = [this, before, weight, total](double fraction) {
        const double overall = total > 0 ? (before + fraction * weight) / total : 0.0;
        QMetaObject::invokeMethod(
            this,
            [this, overall] {
                // An update still queued when the preparation ends must not bring the bar back.
                if (preparing_ && state_.packProgress) emit packProgressChanged(overall);
            },
            Qt::QueuedConnection);
    };
    download_ = std::make_unique<Download>(request, progress);
    download_->start().then(this, [this, prep](QFuture<QString> done) {
        QString archive;
        try {
            archive = done.result();
        } catch (const DownloadError& e) {
            // Another address of the same pack may still answer.
            const PackEntry& entry = prep->missing.at(prep->index);
            // A cancelled download is not tried elsewhere, or cancelling would only move it to the
            // next address. A retry leaves `done` alone, so the bar falls back to where this pack
            // began.
            if (e.reason() != DownloadError::Reason::cancelled &&
                prep->urlIndex + 1 < entry.urls.size()) {
                ++prep->urlIndex;
                nextPack(prep);
                return;
            }
            finishPreparation(std::current_exception());
            return;
        } catch (...) {
            finishPreparation(std::current_exception());
            return;
        }
        install(prep, archive);
    });
}

void PackManager::install(std::shared_ptr<Preparation> prep, const QString& archive) {
    const PackStore store = store_;
    const PackPair pair = prep->missing.at(prep->index).pair;
    QtConcurrent::run(&workers_, [store, archive, pair] {
        store.install(archive, pair);
    }).then(this, [this, prep, archive](QFuture<void> done) {
        // The archive goes whether or not the installation succeeded, so it is removed before the
        // error is looked at.
        QFile::remove(archive);
        try {
            // The future has already ended here, so this does not block and only rethrows the
            // installation's error.
            done.waitForFinished();
        } catch (...) {
            finishPreparation(std::current_exception());
            return;
        }
        // Counted only once installed. The next pack starts again from its first address.
        prep->done += prep->weights.at(prep->index);
        ++prep->index;
        prep->urlIndex = 0;
        if (state_.packProgress && prep->total > 0) {
            emit packProgressChanged(prep->done / prep->total);
        }
        nextPack(prep);
    });
}

// Ends every preparation, with a null `error` for success. The translator is reloaded and the
// table refreshed after a failure too, since packs installed before the error stay installed.
void PackManager::finishPreparation(const std::exception_ptr& error) {
    if (error) emit statusChanged(QStringLiteral("Языковой пакет: ") + errorText(error));
    // A pack that replaced another (a demo pack, an older version) is read at the next
    // translation, not the one in memory.
    translator_.reload();
    preparing_ = false;
    emit prepConfigChanged(std::nullopt);
    emit packProgressChanged(std::nullopt);
    refresh();
}

}  // namespace quorvane
