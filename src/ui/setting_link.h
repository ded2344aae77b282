#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

#include <initializer_list>

#include "core/app_state.h"

namespace quorvane {

// A view follows the settings it shows: `update` runs after any of `settings` is assigned, for
// as long as `receiver` lives.
template <typename Update>
void followSettings(AppState* app, QObject* receiver, std::initializer_list<Setting> settings,
                    Update update) {
    QObject::connect(&app->settings(), &Settings::changed, receiver,
                     [which = QList<Setting>(settings), update](Setting changed) {
                         if (which.contains(changed)) update();
                     });
}

// A control's value signal assigns a setting.
inline auto assignSetting(AppState* app, Setting setting) {
    return [app, setting](const auto& value) {
        app->settings().set(setting, QVariant::fromValue(value));
    };
}

}  // namespace quorvane
