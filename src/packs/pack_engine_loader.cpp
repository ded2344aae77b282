/*
 * Supplies PackStore's fallback loader, which hands the folder to the engine in the file system's
 * own encoding.
 */
#include <QFile>

#include "packs/pack_store.h"

namespace quorvane {

PackStore::ModelLoader PackStore::engineLoader() {
    return [](const QString& folder) -> std::shared_ptr<const mt::TranslatorModel> {
        return mt::TranslatorModel::load(QFile::encodeName(folder).toStdString());
    };
}

}  // namespace quorvane
