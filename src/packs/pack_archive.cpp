#include "packs/pack_archive.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <array>

#include "packs/pack_error.h"

namespace quorvane {

namespace {

using Reason = PackError::Reason;

constexpr int maxDepth = 32;
constexpr int maxComponent = 255;

QString zipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

[[noreturn]] void unsafe(const QString& name, const QString& why) {
    throw PackError(Reason::unsafeEntry,
                    QStringLiteral("Архив пакета небезопасен: «%1» — %2").arg(name, why));
}

[[noreturn]] void corrupt(const QString& name, const QString& why) {
    throw PackError(Reason::corrupt,
                    QStringLiteral("Архив пакета повреждён: «%1» — %2").arg(name, why));
}

// The components of an entry's name, or a refusal: only plain relative names qualify.
QStringList components(const QString& name) {
    if (name.isEmpty()) unsafe(name, QStringLiteral("пустое имя"));
    if (name.startsWith(QLatin1Char('/'))) unsafe(name, QStringLiteral("абсолютный путь"));
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) {
        unsafe(name, QStringLiteral("абсолютный путь"));
    }
    if (name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) {
        unsafe(name, QStringLiteral("недопустимый символ в имени"));
    }
    QStringList parts = name.split(QLatin1Char('/'));
    if (parts.last().isEmpty()) parts.removeLast();  // "folder/"
    if (parts.isEmpty() || parts.size() > maxDepth) unsafe(name, QStringLiteral("неверный путь"));
    for (const QString& part : parts) {
        if (part == QLatin1String("..")) unsafe(name, QStringLiteral("выход за пределы папки"));
        if (part.isEmpty() || part == QLatin1String(".") || part.size() > maxComponent) {
            unsafe(name, QStringLiteral("неверный путь"));
        }
    }
    return parts;
}

}  // namespace

void PackArchive::Closer::operator()(zip* archive) const {
    zip_discard(archive);
}

PackArchive::PackArchive(const QString& path, qint64 maxUnpackedBytes, qint64 maxEntries) {
    int code = 0;
    const QByteArray nativePath = QFile::encodeName(path);
    archive_.reset(zip_open(nativePath.constData(), ZIP_RDONLY, &code));
    if (!archive_) {
        throw PackError(
            Reason::unreadable,
            QStringLiteral("Не удалось прочитать архив пакета: %1").arg(zipErrorText(code)));
    }
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    if (count <= 0) throw PackError(Reason::notAPack, QStringLiteral("Архив пакета пуст"));
    if (count > maxEntries) {
        throw PackError(Reason::tooLarge, QStringLiteral("В архиве пакета слишком много файлов"));
    }

    QString top;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) ||
            !(st.valid & ZIP_STAT_CRC)) {
            corrupt(QString::number(i), QStringLiteral("нет сведений о файле"));
        }
        const QString name = QString::fromUtf8(st.name);
        QStringList parts = components(name);

        bool directory = name.endsWith(QLatin1Char('/'));
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive_.get(), static_cast<zip_uint64_t>(i), 0,
                                             &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            const mode_t type = (attributes >> 16) & S_IFMT;
            if (type == S_IFLNK) unsafe(name, QStringLiteral("ссылка"));
            if (type == S_IFDIR) {
                directory = true;
            } else if (type != 0 && type != S_IFREG) {
                unsafe(name, QStringLiteral("особый файл"));
            }
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            corrupt(name, QStringLiteral("зашифрован"));
        }

        // Everything lives in one top-level folder, whose name varies between packs.
        if (top.isEmpty()) top = parts.first();
        if (parts.first() != top) {
            throw PackError(Reason::notAPack,
                            QStringLiteral("Архив пакета должен содержать одну папку"));
        }
        if (parts.size() == 1 && !directory) {
            throw PackError(Reason::notAPack,
                            QStringLiteral("Архив пакета должен содержать одну папку"));
        }
        parts.removeFirst();

        const std::uint64_t size = directory ? 0 : st.size;
        const auto bound = static_cast<std::uint64_t>(maxUnpackedBytes);
        if (size > bound || total > bound - size) {
            throw PackError(Reason::tooLarge,
                            QStringLiteral("Архив пакета распаковывается в слишком большой объём"));
        }
        total += size;
        entries_.append(Entry{i, parts.join(QLatin1Char('/')), directory, size, st.crc});
    }
}

PackArchive::~PackArchive() = default;

QByteArray PackArchive::read(const QString& relativePath, qint64 maxBytes) const {
    for (const Entry& entry : entries_) {
        if (entry.directory || entry.path != relativePath) continue;
        if (entry.size > static_cast<std::uint64_t>(maxBytes)) {
            throw PackError(
                Reason::tooLarge,
                QStringLiteral("Файл «%1» в архиве пакета слишком велик").arg(entry.path));
        }
        zip_file_t* file =
            zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(entry.index), 0);
        if (!file) corrupt(entry.path, QString::fromUtf8(zip_strerror(archive_.get())));
        QByteArray data(static_cast<qsizetype>(entry.size), Qt::Uninitialized);
        const zip_int64_t got = zip_fread(file, data.data(), entry.size);
        QString failure;
        if (got < 0) failure = QString::fromUtf8(zip_file_strerror(file));
        zip_fclose(file);
        if (!failure.isEmpty()) corrupt(entry.path, failure);
        if (static_cast<std::uint64_t>(got) != entry.size)
            corrupt(entry.path, QStringLiteral("обрезан"));
        const auto crc = static_cast<std::uint32_t>(crc32(
            0L, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
        if (crc != entry.crc) corrupt(entry.path, QStringLiteral("неверная контрольная сумма CRC"));
        return data;
    }
    return {};
}

void PackArchive::extractTo(const QString& folder) const {
    QDir base(folder);
    for (const Entry& entry : entries_) {
        if (entry.path.isEmpty()) continue;
        const QString target = base.filePath(entry.path);
        if (entry.directory) {
            if (!base.mkpath(entry.path)) {
                throw PackError(Reason::storage,
                                QStringLiteral("Не удалось создать папку «%1»").arg(target));
            }
            continue;
        }
        const int slash = entry.path.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !base.mkpath(entry.path.left(slash))) {
            throw PackError(Reason::storage,
                            QStringLiteral("Не удалось создать папку для «%1»").arg(target));
        }
        copyEntry(entry, target);
    }
}

void PackArchive::copyEntry(const Entry& entry, const QString& target) const {
    QFile out(target);
    // NewOnly: a second entry of the same name (or a folder in its place) is a damaged archive,
    // never a silent overwrite.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        corrupt(entry.path, QStringLiteral("повторяющееся имя"));
    }
    zip_file_t* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(entry.index), 0);
    if (!file) corrupt(entry.path, QString::fromUtf8(zip_strerror(archive_.get())));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);

    std::array<char, 1 << 16> buffer;
    std::uint64_t written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) corrupt(entry.path, QString::fromUtf8(zip_file_strerror(file)));
        if (got == 0) break;
        written += static_cast<std::uint64_t>(got);
        if (written > entry.size) corrupt(entry.path, QStringLiteral("больше заявленного размера"));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
        if (out.write(buffer.data(), got) != got) {
            throw PackError(
                Reason::storage,
                QStringLiteral("Не удалось записать «%1»: %2").arg(target, out.errorString()));
        }
    }
    if (written != entry.size) corrupt(entry.path, QStringLiteral("обрезан"));
    if (static_cast<std::uint32_t>(crc) != entry.crc) {
        corrupt(entry.path, QStringLiteral("неверная контрольная сумма CRC"));
    }
    if (!out.flush()) {
        throw PackError(
            Reason::storage,
            QStringLiteral("Не удалось записать «%1»: %2").arg(target, out.errorString()));
    }
}

}  // namespace quorvane
