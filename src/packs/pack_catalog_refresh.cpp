/*
 * Fetches the catalogue document through Download into a scratch file, checks it and delivers a
 * PackCatalog, or a PackCatalogError saying that the built-in one stays. start() refuses a
 * disallowed address before any Download exists; otherwise its continuation reads and deletes the
 * file and hands the bytes to check(). That tests the size, the JSON, the outer object and then
 * each entry through entryProblem() before PackCatalog::parse builds the result. The strict pass
 * comes first because parse merely skips entries with a bad pair.
 */
#include "packs/pack_catalog_refresh.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>

#include "download/download.h"
#include "download/download_error.h"

namespace quorvane {

namespace {

QString refused(const QString& why) {
    return QStringLiteral("каталог пакетов не обновлён, остаётся встроенный: %1").arg(why);
}

// The promise is started, failed and finished at once, so a refused address reaches the caller
// through the future, as a failed transfer does, and not as an exception from start().
QFuture<PackCatalog> failed(const QString& why) {
    QPromise<PackCatalog> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(PackCatalogError(refused(why))));
    promise.finish();
    return promise.future();
}

// What is wrong with one entry, or an empty string.
QString entryProblem(const QJsonValue& value) {
    if (!value.isObject()) return QStringLiteral("не объект");
    const QJsonObject entry = value.toObject();
    const QString from = entry.value(QLatin1String("from")).toString();
    const QString to = entry.value(QLatin1String("to")).toString();
    // A missing or non-string code arrives as an empty string, so two missing codes are refused at
    // the latest by from == to.
    if (!isPackCode(from) || !isPackCode(to) || from == to) {
        return QStringLiteral("недопустимая пара языков «%1» → «%2»").arg(from, to);
    }
    static const QRegularExpression versionPattern(
        QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]{0,31}$"));
    const QString version = entry.value(QLatin1String("version")).toString();
    // The pattern lets dots through, so ".." needs its own test: "1..2" matches but is refused.
    if (!versionPattern.match(version).hasMatch() || version.contains(QLatin1String(".."))) {
        return QStringLiteral("недопустимая версия «%1»").arg(version);
    }
    // A missing or non-array value becomes an empty array and fails the count below.
    const QJsonArray urls = entry.value(QLatin1String("urls")).toArray();
    if (urls.isEmpty() || urls.size() > PackCatalogRefresh::maxUrls) {
        return QStringLiteral("нужно от 1 до %1 адресов").arg(PackCatalogRefresh::maxUrls);
    }
    for (const QJsonValue& url : urls) {
        const QUrl address(url.toString(), QUrl::StrictMode);
        if (!url.isString() || !Download::isAllowedAddress(address)) {
            return QStringLiteral(
                       "адрес не разрешён: «%1» (допускается только https, либо http "
                       "на этом компьютере)")
                .arg(url.toString());
        }
    }
    const QJsonValue size = entry.value(QLatin1String("size"));
    // A missing or non-numeric size becomes -1. The range is tested before the cast, which is
    // undefined for a double that qint64 cannot hold; the cast then exposes fractions: 1.5 becomes
    // 1 and differs.
    const double bytes = size.toDouble(-1);
    if (!size.isDouble() || bytes < 1 || bytes > double(PackCatalogRefresh::maxPackBytes) ||
        bytes != double(qint64(bytes))) {
        // QJsonDocument cannot hold a bare number, so the value is wrapped in an array and the
        // brackets cut off: [1.5] gives 1.5.
        return QStringLiteral("недопустимый размер %1 (нужно от 1 до %2 байт)")
            .arg(QString::fromUtf8(
                QJsonDocument(QJsonArray{size}).toJson(QJsonDocument::Compact).chopped(1).mid(1)))
            .arg(PackCatalogRefresh::maxPackBytes);
    }
    static const QRegularExpression shaPattern(QStringLiteral("^[0-9a-fA-F]{64}$"));
    // Required here, although PackEntry allows an unknown checksum; an absent one reads as empty
    // and does not match.
    const QString sha = entry.value(QLatin1String("sha256")).toString();
    if (!shaPattern.match(sha).hasMatch()) {
        return QStringLiteral("недопустимая SHA-256 «%1»").arg(sha);
    }
    return {};
}

}  // namespace

std::optional<PackCatalog> PackCatalogRefresh::check(const QByteArray& json, QString* why) {
    const auto reject = [why](const QString& reason) -> std::optional<PackCatalog> {
        if (why) *why = reason;
        return std::nullopt;
    };
    // Tested before parsing, so an oversized document costs no parse.
    if (json.size() > maxCatalogBytes) {
        return reject(QStringLiteral("документ больше %1 байт").arg(maxCatalogBytes));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return reject(QStringLiteral("не JSON (%1)").arg(parseError.errorString()));
    }
    const QJsonObject root = document.object();
    // A missing or non-numeric format counts as 0 and is refused.
    if (!document.isObject() || root.value(QLatin1String("format")).toInt(0) != 1 ||
        !root.value(QLatin1String("packs")).isArray()) {
        return reject(
            QStringLiteral("не каталог пакетов (нужны \"format\": 1 и список \"packs\")"));
    }
    const QJsonArray packs = root.value(QLatin1String("packs")).toArray();
    if (packs.isEmpty() || packs.size() > maxEntries) {
        return reject(QStringLiteral("в каталоге должно быть от 1 до %1 пакетов, а не %2")
                          .arg(maxEntries)
                          .arg(packs.size()));
    }
    QSet<QString> pairs;
    for (qsizetype i = 0; i < packs.size(); ++i) {
        QString problem = entryProblem(packs.at(i));
        const QJsonObject entry = packs.at(i).toObject();
        const QString pair = entry.value(QLatin1String("from")).toString() + u'-' +
                             entry.value(QLatin1String("to")).toString();
        // Looked up only for a sound entry, so the first problem found is the one reported.
        if (problem.isEmpty() && pairs.contains(pair)) {
            problem = QStringLiteral("пара %1 указана дважды").arg(pair);
        }
        if (!problem.isEmpty()) {
            return reject(QStringLiteral("пакет №%1: %2").arg(i + 1).arg(problem));
        }
        pairs.insert(pair);
    }
    QString parseWhy;
    auto catalog = PackCatalog::parse(json, &parseWhy);
    // Compares counts to catch entries that parse dropped: 3 packs but 2 entries read refuses the
    // document.
    if (!catalog || catalog->entries().size() != packs.size()) {
        return reject(parseWhy.isEmpty() ? QStringLiteral("записи не прочитаны") : parseWhy);
    }
    return catalog;
}

PackCatalogRefresh::PackCatalogRefresh(QUrl url, QString scratchFolder)
    : url_(std::move(url)), scratchFolder_(std::move(scratchFolder)) {}

PackCatalogRefresh::~PackCatalogRefresh() = default;  // the Download cancels and waits

QFuture<PackCatalog> PackCatalogRefresh::start() {
    if (started_) return future_;
    // Set before the address check, so a refusal is also remembered and returned by later calls.
    started_ = true;
    if (!Download::isAllowedAddress(url_)) {
        // User info and query are left out of the message because they can carry credentials.
        future_ = failed(QStringLiteral("адрес каталога не разрешён: %1 (допускается только "
                                        "https, либо http на этом компьютере)")
                             .arg(url_.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        return future_;
    }
    DownloadRequest request;
    request.url = url_;
    request.destination = QDir(scratchFolder_).filePath(QStringLiteral("packs-catalog.json"));
    request.sizeCeiling = maxCatalogBytes;
    download_ = std::make_unique<Download>(std::move(request));
    future_ = download_->start()
                  .then(QtFuture::Launch::Sync,
                        [](const QString& path) {
                            QFile file(path);
                            // Reads one byte past the limit, so an oversized file fails check() as
                            // too large instead of being cut to fit. A file that cannot be opened
                            // gives empty bytes, which fail as JSON.
                            const QByteArray json = file.open(QIODevice::ReadOnly)
                                                        ? file.read(maxCatalogBytes + 1)
                                                        : QByteArray();
                            file.close();
                            // Removed before the check, so a refused document is not left behind
                            // either.
                            QFile::remove(path);
                            QString why;
                            auto catalog = check(json, &why);
                            if (!catalog) throw PackCatalogError(refused(why));
                            return *catalog;
                        })
                  .onFailed([](const DownloadError& e) -> PackCatalog {
                      throw PackCatalogError(refused(e.description()));
                  });
    return future_;
}

void PackCatalogRefresh::cancel() {
    // There is no Download before start() or after a refused address, and then this does nothing.
    if (download_) download_->cancel();
}

}  // namespace quorvane
