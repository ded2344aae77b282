/*
 * Opens a ZIP pack through libzip, checks its table of entries, and then reads single files or
 * unpacks everything. The constructor applies the rules on names, file types, encryption, total
 * size and the single top folder before any content is unpacked, and fills entries_ with paths
 * relative to that folder. read() and extractTo() work from this list and the open archive_.
 * Content is checked only while it is being read, against the size and CRC recorded in the list.
 * If extractTo() throws, whatever it has already written stays in the target folder.
 */
#include "packs/pack_archive.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <memory>

#include "packs/pack_error.h"

namespace quorvane {

namespace {

using Reason = PackError::Reason;

// The depth includes the pack's top folder, so at most 31 components remain below it.
constexpr int maxDepth = 32;
// Counted in UTF-16 units, as QString::size() does.
constexpr int maxComponent = 255;

// Closes the descriptor on every way out of the scope, exceptions included. Copying is disabled
// because two owners would close the same number twice.
struct Descriptor {
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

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
    // Catches drive names such as "C:/pack", which do not start with a slash.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) {
        unsafe(name, QStringLiteral("абсолютный путь"));
    }
    // A backslash separates folders on some systems but would pass here as part of one component;
    // a NUL would end the name early in the system calls.
    if (name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) {
        unsafe(name, QStringLiteral("недопустимый символ в имени"));
    }
    QStringList parts = name.split(QLatin1Char('/'));
    // "pack/data/" splits into "pack", "data" and an empty part, and only that last one is
    // dropped. The empty middle part of "pack//data" stays and is refused below.
    if (parts.last().isEmpty()) parts.removeLast();  // "folder/"
    if (parts.isEmpty() || parts.size() > maxDepth) unsafe(name, QStringLiteral("неверный путь"));
    for (const QString& part : parts) {
        if (part == QLatin1String("..")) unsafe(name, QStringLiteral("выход за пределы папки"));
        // Refusing empty and "." parts leaves one spelling for each path, which matters because
        // read() compares paths as plain strings.
        if (part.isEmpty() || part == QLatin1String(".") || part.size() > maxComponent) {
            unsafe(name, QStringLiteral("неверный путь"));
        }
    }
    return parts;
}

// What libzip's error means, in Russian, with libzip's own text after it.
QString zipReason(zip_error_t* error) {
    const QString detail = QString::fromUtf8(zip_error_strerror(error));
    QString what;
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_CRC:
            what = QStringLiteral("неверная контрольная сумма CRC");
            break;
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            what = QStringLiteral("сжатые данные испорчены");
            break;
        case ZIP_ER_NOZIP:
            what = QStringLiteral("это не ZIP-архив");
            break;
        case ZIP_ER_INCONS:
            what = QStringLiteral("оглавление архива противоречит данным");
            break;
        case ZIP_ER_EOF:
            what = QStringLiteral("архив обрезан");
            break;
        case ZIP_ER_MULTIDISK:
            what = QStringLiteral("многотомные архивы не поддерживаются");
            break;
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
            what = QStringLiteral("способ сжатия или шифрования не поддерживается");
            break;
        case ZIP_ER_MEMORY:
            what = QStringLiteral("недостаточно памяти");
            break;
        case ZIP_ER_NOENT:
            what = QStringLiteral("файл не найден");
            break;
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL:
            // For these four codes libzip also keeps the system's errno, which tells a missing
            // file from one that cannot be read.
            what = zip_error_code_system(error) == ENOENT ? QStringLiteral("файл не найден")
                                                          : QStringLiteral("файл не читается");
            break;
        default:
            what = QStringLiteral("архив повреждён");
    }
    return what + QStringLiteral(" (") + detail + QLatin1Char(')');
}

// For the bare code that zip_open() reports. libzip takes the system part from the current errno
// for codes that have one, so call this before anything else can change errno. The text is built
// before zip_error_fini() releases what the error holds.
QString zipReason(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = zipReason(&error);
    zip_error_fini(&error);
    return text;
}

// `what` must contain %1 for the path. The errno value is a parameter because building the message
// could change errno itself.
[[noreturn]] void storageFailure(const QString& what, const QString& path, int error) {
    throw PackError(Reason::storage,
                    what.arg(path) + QStringLiteral(": ") + PackError::systemReason(error));
}

// Creates `relative` below `base`, component by component, and remembers the folders it made.
void makeFolders(const QString& base, const QString& relative, QStringList& made) {
    // `base` must already exist, as mkdir() makes one level at a time: "a/b" creates base/a and
    // then base/a/b.
    QString path = base;
    for (const QString& part : relative.split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0755) == 0) {
            // Only newly made folders are recorded, so each is listed once and parents come before
            // children; extractTo() relies on that order.
            made << path;
            continue;
        }
        // Saved at once, because the lstat() below may overwrite errno.
        const int error = errno;
        struct stat st {};
        // An existing folder is normal, since earlier entries may share it. lstat() does not
        // follow links, so a link to a folder does not count as one; it is refused as a repeated
        // name, like a file in that place.
        if (error != EEXIST || ::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (error == EEXIST) corrupt(relative, QStringLiteral("повторяющееся имя"));
            storageFailure(QStringLiteral("Не удалось создать папку «%1»"), path, error);
        }
    }
}

// Writes the folder's entries to disk, so that a rename of the folder made afterwards never
// shows names whose content is lost.
void syncFolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) storageFailure(QStringLiteral("Не удалось записать папку «%1»"), path, errno);
    const int result = ::fsync(fd);
    // Kept before close(), which may change errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) storageFailure(QStringLiteral("Не удалось записать папку «%1»"), path, error);
}

}  // namespace

// zip_discard() frees the archive without trying to write changes back; it was opened read-only.
void PackArchive::Closer::operator()(zip* archive) const {
    zip_discard(archive);
}

// Neither limit may be negative: maxUnpackedBytes is converted to unsigned below, where a negative
// value would turn into a huge bound. When a check throws, archive_ still closes the archive, as a
// member that is already constructed.
PackArchive::PackArchive(const QString& path, qint64 maxUnpackedBytes, qint64 maxEntries) {
    int code = 0;
    const QByteArray nativePath = QFile::encodeName(path);
    archive_.reset(zip_open(nativePath.constData(), ZIP_RDONLY, &code));
    if (!archive_) {
        throw PackError(
            Reason::unreadable,
            QStringLiteral("Не удалось прочитать архив пакета: %1").arg(zipReason(code)));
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
        // Name, size and CRC must all be present, because the checks below and the later reading
        // depend on them. The index stands in for the name in the message.
        if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) ||
            !(st.valid & ZIP_STAT_CRC)) {
            corrupt(QString::number(i), QStringLiteral("нет сведений о файле"));
        }
        const QString name = QString::fromUtf8(st.name);
        QStringList parts = components(name);

        // An entry counts as a folder if its name ends in a slash or if its Unix mode says so
        // below.
        bool directory = name.endsWith(QLatin1Char('/'));
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive_.get(), static_cast<zip_uint64_t>(i), 0,
                                             &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            // The Unix mode sits in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, whose type bits
            // 0xA000 mean a symbolic link. Type 0 means none was recorded and is accepted.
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
        // The first entry sets the top folder: after "pack/a", an entry "other/b" is refused.
        if (parts.first() != top) {
            throw PackError(Reason::notAPack,
                            QStringLiteral("Архив пакета должен содержать одну папку"));
        }
        // A name with a single component can only be the top folder itself; a file there would lie
        // outside of it.
        if (parts.size() == 1 && !directory) {
            throw PackError(Reason::notAPack,
                            QStringLiteral("Архив пакета должен содержать одну папку"));
        }
        // "pack/models/a.bin" is stored as "models/a.bin", and the top folder itself gets an empty
        // path, which extractTo() skips.
        parts.removeFirst();

        const std::uint64_t size = directory ? 0 : st.size;
        const auto bound = static_cast<std::uint64_t>(maxUnpackedBytes);
        // Compared by subtraction so that the sum cannot overflow; the first test keeps bound -
        // size from wrapping. With a bound of 100, a total of 70 and a size of 40, 70 > 60 refuses
        // the entry.
        if (size > bound || total > bound - size) {
            throw PackError(Reason::tooLarge,
                            QStringLiteral("Архив пакета распаковывается в слишком большой объём"));
        }
        total += size;
        entries_.append(Entry{i, parts.join(QLatin1Char('/')), directory, size, st.crc});
    }
}

PackArchive::~PackArchive() = default;

// Answers an empty array for an unknown path, a folder or an empty file alike, so the caller
// cannot tell these apart. The first entry with the path wins. maxBytes must not be negative, and
// the recorded size is held against it before any memory is allocated.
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
        if (!file) corrupt(entry.path, zipReason(zip_get_error(archive_.get())));
        QByteArray data(static_cast<qsizetype>(entry.size), Qt::Uninitialized);
        const zip_int64_t got = zip_fread(file, data.data(), entry.size);
        QString failure;
        // The message is taken while the file is open, since its error goes away with it;
        // corrupt() throws, so it has to wait until after zip_fclose().
        if (got < 0) failure = zipReason(zip_file_get_error(file));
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

// `folder` must exist. Entries may come in any order, because a file's parent folders are made
// when it needs them.
void PackArchive::extractTo(const QString& folder) const {
    // Starts with the target folder, so the reverse pass at the end syncs it too.
    QStringList folders{folder};
    for (const Entry& entry : entries_) {
        if (entry.path.isEmpty()) continue;
        const int slash = entry.path.lastIndexOf(QLatin1Char('/'));
        if (entry.directory) {
            makeFolders(folder, entry.path, folders);
        } else {
            // For "a/b.txt" the slash is at 1 and the parent is "a"; a file directly in the pack
            // folder has -1 and needs no parent made.
            if (slash > 0) makeFolders(folder, entry.path.left(slash), folders);
            copyEntry(entry, folder + QLatin1Char('/') + entry.path);
        }
    }
    // Deepest first, the folder itself last.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it) syncFolder(*it);
}

void PackArchive::copyEntry(const Entry& entry, const QString& target) const {
    const QString writeFailed = QStringLiteral("Не удалось записать «%1»");
    // O_EXCL: a second entry of the same name (or a folder in its place) is a damaged archive,
    // never a silent overwrite.
    const int fd = ::open(QFile::encodeName(target).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST || error == EISDIR) {
            corrupt(entry.path, QStringLiteral("повторяющееся имя"));
        }
        storageFailure(writeFailed, target, error);
    }
    // Takes over the descriptor before the next step that can throw.
    const Descriptor closer{fd};
    zip_file_t* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(entry.index), 0);
    if (!file) corrupt(entry.path, zipReason(zip_get_error(archive_.get())));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);

    // Content passes through in pieces of up to 64 KiB, so memory use does not grow with the file.
    std::array<char, 1 << 16> buffer;
    std::uint64_t written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) corrupt(entry.path, zipReason(zip_file_get_error(file)));
        if (got == 0) break;
        written += static_cast<std::uint64_t>(got);
        // Tested before writing, so the file never outgrows the size that the constructor counted
        // towards its limit.
        if (written > entry.size) corrupt(entry.path, QStringLiteral("больше заявленного размера"));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
        // write() may take only part of the data: if it accepts 40000 of 65536 bytes, the next
        // round sends the remaining 25536.
        for (zip_int64_t done = 0; done < got;) {
            const ssize_t n =
                ::write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 sets no errno, so it is reported as a full disk instead of with a
            // leftover value.
            if (n <= 0) storageFailure(writeFailed, target, n < 0 ? errno : ENOSPC);
            done += n;
        }
    }
    if (written != entry.size) corrupt(entry.path, QStringLiteral("обрезан"));
    if (static_cast<std::uint32_t>(crc) != entry.crc) {
        corrupt(entry.path, QStringLiteral("неверная контрольная сумма CRC"));
    }
    // On disk before the pack is renamed into place: a power cut must not leave an installed
    // pack with empty files.
    if (::fsync(fd) != 0) storageFailure(writeFailed, target, errno);
}

}  // namespace quorvane
