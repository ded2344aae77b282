/*
 * Supplies the loader that opens a pack folder as a translation model; its lambda shares ownership
 * of the pool, keeping it alive between loads.
 */
#include <QFile>

#include "packs/pack_store.h"

namespace quorvane {

PackStore::ModelLoader PackStore::engineLoader(std::shared_ptr<nn::ComputePool> pool) {
    return [pool](const QString& folder) -> std::shared_ptr<const mt::TranslatorModel> {
        return mt::TranslatorModel::load(QFile::encodeName(folder).toStdString(),
                                         mt::LoadOptions{.pool = pool});
    };
}

}  // namespace quorvane
