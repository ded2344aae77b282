#include "support/pack_fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <zip.h>

#include <stdexcept>

namespace quorvane::testing {

namespace {

// Makes results predictable: with the prefix "de:", "hi" becomes "de:hi". A text containing "FAIL"
// throws mt::Error, which lets a test provoke an engine failure through its input alone.
class FakeModel : public mt::TranslatorModel {
  public:
    explicit FakeModel(std::string prefix) : prefix_(std::move(prefix)) {}
    std::string translate(const std::string& text, const mt::TranslateOptions&) const override {
        if (text.find("FAIL") != std::string::npos) throw mt::Error("fake engine failure");
        return prefix_ + text;
    }

  private:
    std::string prefix_;
};

void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

}  // namespace

void writeZip(const QString& path, const QList<ZipItem>& items) {
    int code = 0;
    // ZIP_TRUNCATE discards the contents of an archive already at this path, so the result holds
    // just `items`.
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) throw std::runtime_error("zip_open failed");
    // libzip keeps pointers to the data until zip_close.
    QList<QByteArray> keep;
    for (const ZipItem& item : items) {
        const QByteArray name = item.name.toUtf8();
        zip_int64_t index = -1;
        // A trailing slash is what marks a folder; the data of such an item is not used.
        if (item.name.endsWith(QLatin1Char('/'))) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            keep << item.data;
            // The final 0 tells libzip not to free the buffer, which belongs to `keep`.
            zip_source_t* source = zip_source_buffer(
                archive, keep.last().constData(), static_cast<zip_uint64_t>(keep.last().size()), 0);
            index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
            // The archive takes over the source only when adding succeeds; after a failure it is
            // still ours to free.
            if (index < 0) zip_source_free(source);
            if (index >= 0) {
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                         item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
            }
        }
        if (index < 0) throw std::runtime_error("cannot add " + item.name.toStdString());
        // Zip keeps the Unix mode in the upper 16 bits of the external attributes: 0100755
        // (0x81ED) becomes 0x81ED0000. This is how an entry can be marked as a symbolic link or an
        // executable.
        if (item.unixMode) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, *item.unixMode << 16);
        }
    }
    // libzip reads the sources and writes the archive only now, so `keep` must live until here.
    // After a failed close the handle is still open and has to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
}

// Every entry lies below the single folder `top`. `model` becomes model.bin unchanged, so it needs
// to start with "FAKE" if FakeEngine's loader is to accept the pack.
QList<ZipItem> packItems(const PackPair& pair, const QString& top, const QByteArray& model) {
    const QByteArray metadata = QStringLiteral(
                                    "{\"package_version\": \"1.9\", \"argos_version\": \"1.9.0\", "
                                    "\"from_code\": \"%1\", \"from_name\": \"From\", "
                                    "\"to_code\": \"%2\", \"to_name\": \"To\"}")
                                    .arg(pair.from, pair.to)
                                    .toUtf8();
    return {
        {top + QStringLiteral("/"), {}},
        {top + QStringLiteral("/metadata.json"), metadata},
        {top + QStringLiteral("/README.md"), "A test pack.\n", std::nullopt, true},
        {top + QStringLiteral("/sentencepiece.model"), "not a real tokenizer"},
        {top + QStringLiteral("/model/"), {}},
        {top + QStringLiteral("/model/model.bin"), model},
        {top + QStringLiteral("/model/config.json"), "{}"},
        {top + QStringLiteral("/model/shared_vocabulary.txt"), "<unk>\n<s>\n</s>\n"},
    };
}

// One line per entry: "a/" for a folder, "a -> target" for a link, "a 12 <md5>" for a file of 12
// bytes. Equal lists mean the same names, link targets and file contents; times and permissions
// are not compared.
QStringList snapshot(const QString& folder) {
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString line = QDir(folder).relativeFilePath(path);
        // Links are tested first because isFile() follows them and would report the target
        // instead.
        if (info.isSymLink()) {
            line += QStringLiteral(" -> ") + info.symLinkTarget();
        } else if (info.isFile()) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            line +=
                QStringLiteral(" %1 %2")
                    .arg(info.size())
                    .arg(QString::fromLatin1(
                        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex()));
        } else {
            line += QLatin1Char('/');
        }
        lines << line;
    }
    // QDirIterator promises no order, so unsorted lists could differ for the same tree.
    lines.sort();
    return lines;
}

PackStore::ModelLoader FakeEngine::loader() const {
    // The lambda holds its own copy of `loads` and not `this`, so it does not refer back to the
    // FakeEngine object.
    return [loads = loads](const QString& folder) -> std::shared_ptr<const mt::TranslatorModel> {
        // Counted before the checks, so failed attempts to load are included.
        ++*loads;
        QFile file(folder + QStringLiteral("/model/model.bin"));
        if (!file.open(QIODevice::ReadOnly)) throw mt::Error("model.bin is missing");
        // Only the first line matters: "FAKEde:" gives the prefix "de:", and "FAKE" alone gives an
        // empty one. Trimming also removes spaces at the end of a prefix.
        const QByteArray line = file.readLine().trimmed();
        if (!line.startsWith("FAKE")) throw mt::Error("model.bin is not a model");
        return std::make_shared<FakeModel>(line.mid(4).toStdString());
    };
}

// Lays the pack out as already unpacked, under the folder name that `pair` supplies. Files of the
// same name are overwritten, others in the folder are left alone.
void placePack(const QString& root, const PackPair& pair, const QByteArray& model) {
    const QString folder = root + QLatin1Char('/') + pair.folderName();
    if (!QDir().mkpath(folder + QStringLiteral("/model"))) throw std::runtime_error("mkpath");
    writeFile(folder + QStringLiteral("/metadata.json"),
              QStringLiteral("{\"from_code\": \"%1\", \"to_code\": \"%2\"}")
                  .arg(pair.from, pair.to)
                  .toUtf8());
    writeFile(folder + QStringLiteral("/sentencepiece.model"), "tokenizer");
    writeFile(folder + QStringLiteral("/model/model.bin"), model);
}

void generatePack(const QString& folder, const QStringList& arguments) {
    QProcess generator;
    // Puts the script's error output into the same stream, so that readAll() below can include it
    // in the exception.
    generator.setProcessChannelMode(QProcess::MergedChannels);
    generator.start(QStringLiteral(QUORVANE_PYTHON),
                    QStringList{QStringLiteral(QUORVANE_SOURCE_DIR "/tools/mt/make_ct2_model.py"),
                                QStringLiteral("--out"), folder, QStringLiteral("--eos-bias"),
                                QStringLiteral("4")} +
                        arguments);
    // waitForFinished() returns false when the program did not start as well as after two minutes
    // without an end. The exit code is looked at only after a normal exit, since it means nothing
    // after a crash.
    if (!generator.waitForFinished(120000) || generator.exitStatus() != QProcess::NormalExit ||
        generator.exitCode() != 0) {
        throw std::runtime_error("pack generator failed: " + generator.readAll().toStdString());
    }
}

// Turns a folder into input for writeZip(): with `top` "p", the file model/a.bin becomes
// "p/model/a.bin". Unlike snapshot(), it does not ask for hidden entries, so those are left out.
QList<ZipItem> folderItems(const QString& folder, const QString& top) {
    QList<ZipItem> items{ZipItem(top + QLatin1Char('/'))};
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = top + QLatin1Char('/') + QDir(folder).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            // The slash makes writeZip() add a folder entry, which also preserves empty folders.
            items << ZipItem(name + QLatin1Char('/'));
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            items << ZipItem(name, file.readAll());
        }
    }
    return items;
}

}  // namespace quorvane::testing
