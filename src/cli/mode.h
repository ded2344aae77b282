#pragma once

#include <QString>
#include <QStringList>

namespace quorvane {

// What the process does, chosen once from its argument list at start.
struct Mode {
    enum class Kind { snapshot, selfTest, window, help, version, pttCheck, say, importModel };
    Kind kind = Kind::window;
    QString snapshotPath;      // for snapshot
    QStringList selfTestArgs;  // for selfTest: everything after the first "--selftest"
    QString sayText;           // for say
    QString sayLang;           // for say: a language code, empty for English
    QString importFolder;      // for importModel
    QString importType;        // for importModel: the --type value, empty for the default
    bool operator==(const Mode&) const = default;
};

// args[0] is the program path. The snapshot rule is checked first: the first "--snapshot"
// followed by another element wins; a trailing "--snapshot" is ignored. Then any "--selftest".
// Then "--help" / "--version" / "--ptt-check" as the only option, "--say <text> [lang]", or
// "--import-model <folder> [--type <type>]" (any other use of --import-model shows the help).
// Otherwise the window.
Mode selectMode(const QStringList& args);

QString usageText();

}  // namespace quorvane
