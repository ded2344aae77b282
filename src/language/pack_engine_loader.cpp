#include <QFile>

#include "language/pack_store.h"

namespace quorvane {

// Until the translation engine is linked in, every pack is refused at its load check.
PackStore::ModelLoader PackStore::engineLoader() {
    return [](const QString&) -> std::shared_ptr<const mt::TranslatorModel> {
        throw mt::Error("the translation engine is not part of this build");
    };
}

}  // namespace quorvane
