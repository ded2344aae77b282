// The radio models offered for CAT keying come from the Hamlib library the program links, and
// are the ones Hamlib's own command-line tool lists for the same installation.

#include "radio/hamlib_rigs.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <map>
#include <set>

using quorvane::HamlibRig;
using quorvane::hamlibRigs;

namespace {

// `rigctl --list`: a header line, then one line per model: number, maker and model name (both
// may hold spaces), driver version, status and the name of its C macro ("(null)" for some).
// Only the number and the last three columns have a fixed shape, so the maker and name are
// taken together as the text between them.
std::map<int, QString> rigctlList() {
    QProcess rigctl;
    rigctl.start(QStringLiteral("rigctl"), {QStringLiteral("--list")});
    if (!rigctl.waitForFinished(30000)) return {};
    static const QRegularExpression line(
        QStringLiteral(R"(^\s*(\d+)\s+(.+?)\s+\S+\s+\S+\s+\S+\s*$)"));
    std::map<int, QString> rigs;
    for (const QString& text : QString::fromUtf8(rigctl.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch()) rigs[m.captured(1).toInt()] = m.captured(2).simplified();
    }
    return rigs;
}

}  // namespace

TEST(HamlibRigs, AreTheModelsRigctlListsForTheSameLibrary) {
    if (QStandardPaths::findExecutable(QStringLiteral("rigctl")).isEmpty())
        GTEST_SKIP() << "rigctl is not installed (Debian libhamlib-utils)";
    const std::map<int, QString> listed = rigctlList();
    ASSERT_GT(listed.size(), 100u) << "rigctl --list gave no usable lines";
    const std::vector<HamlibRig>& rigs = hamlibRigs();
    EXPECT_EQ(rigs.size(), listed.size());
    for (const HamlibRig& rig : rigs) {
        SCOPED_TRACE(rig.model);
        const auto found = listed.find(rig.model);
        ASSERT_NE(found, listed.end()) << "not listed by rigctl";
        EXPECT_EQ(rig.maker + u' ' + rig.name, found->second);
    }
}

TEST(HamlibRigs, AreOrderedByMakerAndModelWithEachNumberOnce) {
    const std::vector<HamlibRig>& rigs = hamlibRigs();
    ASSERT_FALSE(rigs.empty());
    std::set<int> numbers;
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        SCOPED_TRACE(rigs[i].model);
        EXPECT_TRUE(numbers.insert(rigs[i].model).second) << "listed twice";
        EXPECT_FALSE(rigs[i].maker.isEmpty());
        EXPECT_FALSE(rigs[i].name.isEmpty());
        if (i == 0) continue;
        const HamlibRig& before = rigs[i - 1];
        const int maker = before.maker.compare(rigs[i].maker, Qt::CaseInsensitive);
        EXPECT_TRUE(maker < 0 ||
                    (maker == 0 && before.name.compare(rigs[i].name, Qt::CaseInsensitive) <= 0))
            << before.maker.toStdString() << " " << before.name.toStdString() << " before "
            << rigs[i].maker.toStdString() << " " << rigs[i].name.toStdString();
    }
    // Hamlib's dummy radio (what the keying tests key) and a marine set are among them.
    const auto has = [&](int model, const char* maker, const char* name) {
        return std::any_of(rigs.begin(), rigs.end(), [&](const HamlibRig& r) {
            return r.model == model && r.maker == QLatin1String(maker) &&
                   r.name == QLatin1String(name);
        });
    };
    EXPECT_TRUE(has(1, "Hamlib", "Dummy"));
    EXPECT_TRUE(has(30003, "Icom", "IC-M710"));
    // A second call answers the same list without loading anything again.
    EXPECT_EQ(&hamlibRigs(), &rigs);
}
