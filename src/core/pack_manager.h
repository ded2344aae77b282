#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>

#include "core/pack_row.h"
#include "packs/pack_catalog.h"
#include "packs/pack_status.h"

namespace quorvane {

class Download;
class PackCatalogRefresh;
class PackStore;
class Settings;
class Translator;
struct WorkingState;

// The language-pack table and the preparation of a pair: which pairs the language settings
// need, whether their packs are installed, and downloading (through the hub) and installing
// the missing packs of a pair. It reads the language settings and the published state, and
// reports through its signals. Main thread; downloads run on their own threads, installing on
// a worker thread.
class PackManager : public QObject {
    Q_OBJECT
  public:
    PackManager(const Settings& settings, const WorkingState& state, Translator& translator,
                PackStore& store);
    ~PackManager() override;

    // The pairs the settings need, in table order, each once.
    static QList<LangPair> requiredPairs(const QString& airLang, const QString& myTarget);
    // The state text and flags of a row for a pair status; `shipped`: served by a demo pack
    // shipped with the program.
    static PackRow row(const LangPair& pair, PackStatus status, bool shipped = false);

    QFuture<void> refresh();
    void prepare(const LangPair& pair);
    // Fetches the catalogue from the settings' packCatalogURL when one is set: a checked one
    // replaces the store's and the table is read again; a refused one is said on the status
    // line and the catalogue in use stays.
    void refreshCatalogue();

    // Where downloaded archives wait to be installed: beside the store, never inside it, so a
    // half download can never look like an installed pack.
    QString downloadFolder() const;

  signals:
    void statusChanged(const QString& text);
    void packStatusChanged(const QList<quorvane::PackRow>& rows);
    void prepConfigChanged(const std::optional<quorvane::LangPair>& pair);
    void packProgressChanged(std::optional<double> progress);

  private:
    struct Refresh;
    struct Preparation;
    void queryNext(std::shared_ptr<Refresh> refresh);
    void nextPack(std::shared_ptr<Preparation> prep);
    void install(std::shared_ptr<Preparation> prep, const QString& archive);
    void finishPreparation(const std::exception_ptr& error);

    const Settings& settings_;
    const WorkingState& state_;
    Translator& translator_;
    PackStore& store_;
    std::unique_ptr<Download> download_;
    std::unique_ptr<PackCatalogRefresh> catalogueRefresh_;
    QThreadPool workers_;  // the route look-up and installing
    bool preparing_ = false;
    quint64 refreshGeneration_ = 0;  // only the latest refresh assigns the table
};

}  // namespace quorvane
