// Installs arbitrary bytes as a pack archive. Besides crashes and sanitizer reports it checks
// that a refused archive leaves nothing behind: no staging folder, no pack, nothing outside.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "packs/pack_store.h"

using quorvane::PackError;
using quorvane::PackLimits;
using quorvane::PackStore;

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QTemporaryDir base;  // one folder for the whole run, removed at exit
    const QString archive = base.filePath(QStringLiteral("input.argosmodel"));
    const QString root = base.filePath(QStringLiteral("Packs"));
    {
        QFile file(archive);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input");
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    // Small bounds keep each run fast; the checks are the same as with the real ones.
    const PackStore store(root, {}, {}, PackLimits{16 << 20, 512});
    bool installed = false;
    try {
        store.install(archive);
        installed = true;
    } catch (const PackError&) {
    }

    const QStringList left =
        QDir(base.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : left) {
        check(name == QLatin1String("input.argosmodel") || name == QLatin1String("Packs"),
              "something was left beside the store");
    }
    const QStringList packs =
        QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    check(installed ? packs.size() == 1 && store.installedPacks().size() == 1 : packs.isEmpty(),
          installed ? "an installed pack is not in the store" : "a refused pack reached the store");
    QDir(root).removeRecursively();
    return 0;
}
