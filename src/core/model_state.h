#pragma once

#include <QMetaType>
#include <QString>

namespace quorvane {

// State of the speech-recognition model. `text` is the model's display name while loading and
// when ready, the error description when loading failed, and empty for `none`.
struct ModelState {
    enum class Kind { loading, ready, failed, none };

    Kind kind = Kind::none;
    QString text;

    static ModelState loading(const QString& name) { return {Kind::loading, name}; }
    static ModelState ready(const QString& name) { return {Kind::ready, name}; }
    static ModelState failed(const QString& description) { return {Kind::failed, description}; }
    static ModelState none() { return {}; }

    bool isReady() const { return kind == Kind::ready; }
    bool operator==(const ModelState&) const = default;
};

}  // namespace quorvane

Q_DECLARE_METATYPE(quorvane::ModelState)
