/*
 * Translates a recognised text into Russian unless it already is Russian, then looks for alerts in
 * the text and its translation and prints both results. The translator is created, started and
 * destroyed on the main thread while the calling thread waits. Failures of the translation come
 * back as values in the same future as its result, so the alert line is printed in either case.
 */
#include "cli/self_test_report.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QStringList>
#include <QThread>

#include <exception>
#include <memory>

#include "adapters/translator.h"
#include "cli/console.h"
#include "language/alert_detector.h"
#include "language/langs.h"
#include "packs/pack_store.h"

namespace quorvane::SelfTest {

namespace {

struct Outcome {
    bool ok = false;
    QString text;  // the translation, or the error's description
};

// Runs `f` on the main thread and returns when it has run; the main thread keeps its event
// loop going meanwhile (or is this thread).
template <class F>
void onMainThread(F&& f) {
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to one's own thread would deadlock, so on the main thread the
    // function runs directly. In both cases it has finished on return, which lets callers capture
    // their locals by reference.
    if (QThread::currentThread() == app->thread()) {
        f();
    } else {
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }
}

template <class T>
void await(QFuture<T> future) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        future.waitForFinished();
        return;
    }
    // Called on the main thread itself: the translator's replies need its event loop.
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    // Connected before the future is set, so that the finished signal cannot be missed. If the
    // future finishes between the check below and exec, the watcher's event waits in this thread's
    // queue and still ends the loop.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
}

Outcome translateToRussian(const QString& text, const Lang& from, const PackStore& packs) {
    // The helpers below use the application object without checking it for null.
    if (!QCoreApplication::instance())
        return {false, QStringLiteral("no event loop to translate on")};
    // Lives outside the lambda because the translation goes on after the lambda returns.
    std::unique_ptr<Translator> translator;
    QFuture<Outcome> outcome;
    onMainThread([&] {
        translator = std::make_unique<Translator>(packs);
        // The handlers are tried in order, from the specific error type to the catch-all. The
        // first that matches turns the failure into an Outcome, and the later ones pass that value
        // on.
        outcome = translator->translate(text, from, Langs::find(QStringLiteral("ru")))
                      .then([](const QString& translation) {
                          return Outcome{true, translation};
                      })
                      .onFailed([](const TranslatorError& e) {
                          return Outcome{false, e.description()};
                      })
                      .onFailed([](const std::exception& e) {
                          return Outcome{false, QString::fromUtf8(e.what())};
                      })
                      .onFailed([] {
                          return Outcome{false, QStringLiteral("unknown error")};
                      })
                      .onCanceled([] {
                          return Outcome{false, QStringLiteral("the translation was cancelled")};
                      });
    });
    await(outcome);
    const Outcome result = outcome.result();
    // Destroyed on the thread that created it, and only after the result has been read.
    onMainThread([&] { translator.reset(); });
    return result;
}

// Two items a and b give ["a", "b"], and an empty list gives []. Quotes inside an item are not
// escaped.
QString listLiteral(const QStringList& items) {
    QStringList quoted;
    for (const QString& item : items) quoted << QLatin1Char('"') + item + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

void report(const QString& text, const QString& languageCode) {
    report(text, languageCode, PackStore::standard());
}

void report(const QString& text, const QString& languageCode, const PackStore& packs) {
    // The original stays in the list beside the translation, so an alert found in either one
    // counts.
    QStringList texts{text};
    if (languageCode != QLatin1String("ru")) {
        const Outcome outcome = translateToRussian(text, Langs::find(languageCode), packs);
        if (outcome.ok) {
            Console::printLine(QStringLiteral("RU: ") + outcome.text);
            texts << outcome.text;
        } else {
            Console::printLine(QStringLiteral("translate error: ") + outcome.text);
        }
    }
    Console::printLine(QStringLiteral("ALERTS: ") + listLiteral(AlertDetector::detect(texts)));
}

}  // namespace quorvane::SelfTest
