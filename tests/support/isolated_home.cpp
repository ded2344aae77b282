/*
 * Redirects the XDG folders and the QSettings paths to a temporary folder, and puts them back on
 * destruction. The constructor saves the old variables before it overwrites them. Both the
 * environment and QSettings are process-wide, which is why two instances must not overlap.
 */
#include "support/isolated_home.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace quorvane::test {

namespace {

// An unset variable and an empty one both read as an empty value, so `had` decides whether to set
// or to remove it.
void restore(const char* name, bool had, const QByteArray& value) {
    if (had) {
        qputenv(name, value);
    } else {
        qunsetenv(name);
    }
}

// QSettings keeps the configuration folder it saw first; tell it the current one.
void pointSettingsAt(const QString& configHome) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configHome);
}

}  // namespace

IsolatedHome::IsolatedHome()
    : savedConfig_(qgetenv("XDG_CONFIG_HOME")),
      savedData_(qgetenv("XDG_DATA_HOME")),
      hadConfig_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
      hadData_(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
    QDir().mkpath(configHome());
    QDir().mkpath(dataHome());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    pointSettingsAt(configHome());
}

IsolatedHome::~IsolatedHome() {
    restore("XDG_CONFIG_HOME", hadConfig_, savedConfig_);
    restore("XDG_DATA_HOME", hadData_, savedData_);
    // Must follow the restores: writableLocation() reads XDG_CONFIG_HOME and would otherwise still
    // give the temporary folder.
    pointSettingsAt(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

QString IsolatedHome::configHome() const {
    return dir_.filePath(QStringLiteral("config"));
}

QString IsolatedHome::dataHome() const {
    return dir_.filePath(QStringLiteral("data"));
}

QString IsolatedHome::settingsFile() const {
    return QDir(configHome()).filePath(QStringLiteral("Quorvane/Quorvane.conf"));
}

QStringList IsolatedHome::environment() const {
    return {QStringLiteral("XDG_CONFIG_HOME=") + configHome(),
            QStringLiteral("XDG_DATA_HOME=") + dataHome()};
}

}  // namespace quorvane::test
