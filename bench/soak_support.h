#pragma once

// What the soak runs share: the process's resident memory and the tiny generated en→ru pack
// they translate with (generated once into the build tree).

#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace quorvane::soak {

inline double residentMb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

inline QString tinyPack() {
    const QString folder = QStringLiteral(QUORVANE_BINARY_DIR "/bench-models/core/pack-tiny-en_ru");
    if (QFile::exists(folder + "/model/model.bin")) return folder;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(QUORVANE_PYTHON),
            {QStringLiteral(QUORVANE_SOURCE_DIR "/tools/mt/make_ct2_model.py"), "--out", folder,
             "--eos-bias", "4", "--from-code", "en", "--to-code", "ru"});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "pack generator failed\n");
        std::exit(1);
    }
    return folder;
}

}  // namespace quorvane::soak
