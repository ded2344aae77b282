#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "engine/mt/translator_model.h"
#include "packs/pack_catalog.h"
#include "packs/pack_error.h"
#include "packs/pack_pair.h"
#include "packs/pack_status.h"

namespace quorvane {

// How a language pair is served: by its own pack, or through English by two packs.
struct PackRoute {
    QList<PackPair> packs;
    PackStatus status = PackStatus::unsupported;
    // Installed, with at least one of its packs read from the packs shipped with the program.
    bool shipped = false;
};

// Bounds on what an archive may unpack to; real packs (at most a few hundred megabytes, some
// hundred files) stay well below.
struct PackLimits {
    qint64 maxUnpackedBytes = qint64{3} << 30;
    qint64 maxEntries = 20000;
};

// The installed translation packs, one folder per direction: <root>/<from>_<to>/ holding the
// unpacked content of an Argos pack (metadata.json, sentencepiece.model, model/). Packs shipped
// with the program may sit read-only in a second, bundled root; such a pack counts as installed
// while the user's root has none of its pair (the user's own pack wins). Installing always
// writes to the user's root. The file system is the only state, so one store may be used from
// any thread.
class PackStore {
  public:
    using ModelLoader =
        std::function<std::shared_ptr<const mt::TranslatorModel>(const QString& packFolder)>;

    // An empty loader means the translation engine's own.
    // An empty bundled root means none.
    explicit PackStore(QString root, PackCatalog catalog = PackCatalog::builtIn(),
                       ModelLoader loader = {}, PackLimits limits = {}, QString bundledRoot = {});

    // The store the program uses: the user's root with the shipped packs behind it.
    static PackStore standard();
    // ~/.local/share/Quorvane/Packs
    static QString defaultRoot();
    // <binary>/../share/quorvane/Packs, as installed and in the build tree.
    static QString defaultBundledRoot();
    // The translation engine's loader; its models compute on `pool` (none: the shared one).
    static ModelLoader engineLoader(std::shared_ptr<nn::ComputePool> pool = {});

    const QString& root() const { return root_; }
    const QString& bundledRoot() const { return bundledRoot_; }
    const PackCatalog& catalog() const { return catalog_; }
    // A refreshed catalogue in place of the one the store was made with.
    void setCatalog(PackCatalog catalog) { catalog_ = std::move(catalog); }

    // The pack's folder in the user's root, or an empty text when a code cannot name a folder.
    QString folder(const PackPair& pair) const;
    // Where the installed pack of the pair is read from: the user's folder, else the bundled
    // one; empty when neither holds the pack.
    QString installedFolder(const PackPair& pair) const;
    bool isInstalled(const PackPair& pair) const;
    // Installed only in the bundled root: the user's store has no pack of the pair.
    bool isShipped(const PackPair& pair) const;
    // User's and bundled packs, each pair once, in folder-name order.
    QList<PackPair> installedPacks() const;

    // Prefers a route that works now (direct, then through English), then one that only needs
    // downloads (direct, then through English).
    PackRoute route(const PackPair& pair) const;
    PackStatus status(const PackPair& pair) const { return route(pair).status; }

    // Loads an installed pack's model with the store's loader; throws what the loader throws.
    std::shared_ptr<const mt::TranslatorModel> load(const PackPair& pair) const;

    // Installs an .argosmodel archive and returns the pair it serves. When `expected` is given
    // the archive must be that pair's pack. Checked before anything reaches the store: every
    // entry's path, type, size and CRC; the catalogue's size and SHA-256 where it has them; the
    // pack's layout; that the model loads. An existing pack of the pair is replaced in one
    // rename. Throws PackError; on failure the store is as it was.
    PackPair install(const QString& archivePath,
                     const std::optional<PackPair>& expected = std::nullopt) const;

  private:
    QString root_;
    QString bundledRoot_;
    PackCatalog catalog_;
    ModelLoader loader_;
    PackLimits limits_;
};

}  // namespace quorvane
