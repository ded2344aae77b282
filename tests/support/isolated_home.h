#pragma once

#include <QString>
#include <QTemporaryDir>

namespace quorvane::test {

// Points the user's configuration and data folders (XDG_CONFIG_HOME, XDG_DATA_HOME, and the
// settings store's own path) at a fresh temporary folder for as long as it lives, so a test
// sees a fresh user and writes nothing into the real home. One at a time per process.
class IsolatedHome {
  public:
    IsolatedHome();
    ~IsolatedHome();
    IsolatedHome(const IsolatedHome&) = delete;
    IsolatedHome& operator=(const IsolatedHome&) = delete;

    QString path() const { return dir_.path(); }
    QString configHome() const;  // <path>/config
    QString dataHome() const;    // <path>/data
    // The settings file AppState writes: <configHome>/Quorvane/Quorvane.conf
    QString settingsFile() const;

    // Environment lines for a child process that should see the same home.
    QStringList environment() const;

  private:
    QTemporaryDir dir_;
    QByteArray savedConfig_, savedData_;
    bool hadConfig_, hadData_;
};

}  // namespace quorvane::test
