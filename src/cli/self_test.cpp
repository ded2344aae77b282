#include "cli/self_test.h"

#include "cli/console.h"

namespace quorvane::SelfTest {

namespace {

int notAvailable(const QString& what) {
    Console::printError(what + QStringLiteral(" is not available in this build"));
    return 1;
}

int recognitionRun(const QString& /*modelFolder*/, const QString& /*audioPath*/,
                   const QString& /*language*/) {
    return notAvailable(QStringLiteral("the recognition run"));
}

int download(const QString& /*variant*/) { return notAvailable(QStringLiteral("model download")); }

}  // namespace

int run(const QStringList& args) {
    if (args.size() < 2) {
        Console::printLine(QString::fromLatin1(usageLine));
        return 2;
    }
    if (args.at(0) == QStringLiteral("download")) return download(args.at(1));
    const QString language = args.size() >= 3 && args.at(2) != QStringLiteral("auto") ? args.at(2)
                                                                                       : QString();
    return recognitionRun(args.at(0), args.at(1), language);
}

}  // namespace quorvane::SelfTest
