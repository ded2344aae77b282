// The manual page covers the command line: every option the usage text names, every value it
// lists, and every model variant a download takes.

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "cli/mode.h"
#include "cli/self_test.h"
#include "models/model_download.h"

namespace {

// The page's text without roff's escapes for hyphens and fonts, so "\-\-ptt\-check" and
// "\fB\-\-type\fR" read as they are typed.
QString manText() {
    QFile file(QStringLiteral(QUORVANE_SOURCE_DIR "/resources/package/quorvane.1"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    text.remove(QRegularExpression(QStringLiteral(R"(\\f[BIRP])")));
    return text;
}

// The page documents `word` as a mode or option: as the argument of a synopsis or tagged
// paragraph line (.B, .BI, .TP item), not only in passing.
bool documents(const QString& page, const QString& word) {
    const QRegularExpression line(QStringLiteral(R"(^\.(B|BI|BR|RB|IR)\b.*(^|[\s"])%1([\s"]|$))")
                                      .arg(QRegularExpression::escape(word)),
                                  QRegularExpression::MultilineOption);
    return line.match(page).hasMatch();
}

}  // namespace

TEST(ManPage, CoversEveryOptionAndValueOfTheUsageText) {
    const QString page = manText();
    ASSERT_FALSE(page.isEmpty());
    const QString usage =
        quorvane::usageText() + QString::fromLatin1(quorvane::SelfTest::usageLine);

    QStringList options;
    for (const auto& m : QRegularExpression(QStringLiteral(R"(--[a-z][a-z-]*)")).globalMatch(usage))
        options << m.captured();
    options.removeDuplicates();
    ASSERT_GE(options.size(), 8) << "the usage text is read as it is";
    for (const QString& option : options) {
        EXPECT_TRUE(documents(page, option)) << option.toStdString() << " is not in quorvane.1";
    }

    // Alternatives written a|b|c (weight types) and literal subcommands such as "download".
    for (const auto& m : QRegularExpression(QStringLiteral(R"(\b([a-z0-9_]+(?:\|[a-z0-9_]+)+)\b)"))
                             .globalMatch(usage)) {
        for (const QString& value : m.captured(1).split(u'|')) {
            EXPECT_TRUE(documents(page, value)) << value.toStdString() << " is not in quorvane.1";
        }
    }
    EXPECT_TRUE(documents(page, QStringLiteral("download")));
}

TEST(ManPage, NamesEveryModelVariantADownloadTakes) {
    const QString page = manText();
    ASSERT_FALSE(quorvane::ModelDownload::variants().isEmpty());
    for (const auto& variant : quorvane::ModelDownload::variants()) {
        EXPECT_TRUE(documents(page, variant.name))
            << variant.name.toStdString() << " is not in quorvane.1";
    }
}
