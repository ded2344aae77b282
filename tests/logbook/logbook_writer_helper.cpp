// Appends entries to a logbook as fast as they are committed, printing "written N" after each,
// until it is killed: the crash test reads the lines and kills it with SIGKILL.
//   logbook_writer_helper <file>

#include "logbook/logbook.h"

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    quorvane::Logbook logbook(QString::fromLocal8Bit(argv[1]));
    for (int n = 1;; ++n) {
        quorvane::LogbookEntry entry;
        entry.time = QDateTime::currentDateTimeUtc();
        entry.language = QStringLiteral("en");
        entry.original = QStringLiteral("entry %1").arg(n);
        entry.translation = QStringLiteral("запись %1").arg(n);
        std::vector<float> clip;
        if (n % 5 == 0) {
            clip.resize(8000);
            for (std::size_t i = 0; i < clip.size(); ++i)
                clip[i] = 0.3f * float(std::sin(0.05 * double(i * n)));
        }
        quorvane::LogbookTicket ticket = logbook.append(entry, std::move(clip));
        ticket.written.waitForFinished();
        std::printf("written %d\n", n);
        std::fflush(stdout);
    }
}
