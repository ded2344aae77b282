// Finding model folders: a folder directly holding a regular ggml-*.bin file, at the root and
// down to six levels below it, sorted by name.

#include "models/model_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include "support/qt_printers.h"

using namespace quorvane;

namespace {

// Real folder trees are built in a temporary directory and handed to ModelStore, to pin down which
// folders count as models, how far and in what order they are found, how they are named and which
// one is chosen at start. The fixture's model() creates a folder with an empty file in it, which
// is enough because the tests depend on names and file types, not on contents. Results are mostly
// turned back into relative paths, so the expected lists do not depend on where the temporary
// directory lies.
class ModelStoreTest : public ::testing::Test {
  protected:
    // Cleaning removes redundant parts from the text of the path, so that it can be compared
    // directly with what discover() returns. The folder need not exist.
    QString path(const QString& relative) const { return QDir::cleanPath(dir.filePath(relative)); }
    // Makes `relative` a model folder (or, with another file name, just a folder with a file).
    QString model(const QString& relative, const QString& file = QStringLiteral("ggml-tiny.bin")) {
        const QString folder = path(relative);
        // Creates missing parents too, so a deep tree takes one call. A model made above another
        // one stays in place.
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile f(QDir(folder).filePath(file));
        // Opening for writing is what creates the file; it stays at zero bytes.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return folder;
    }
    // Keeps the order of the input, which the sorting tests rely on.
    QStringList relative(const QStringList& folders) const {
        QStringList out;
        for (const QString& f : folders) out << QDir(dir.path()).relativeFilePath(f);
        return out;
    }

    QTemporaryDir dir;
};

TEST_F(ModelStoreTest, AModelFolderHoldsARegularGgmlBinFile) {
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> make;
        bool isModel;
    };
    const Case cases[] = {
        {"ggml file",
         [](const QString& f) { QFile(f + "/ggml-base.en.bin").open(QIODevice::WriteOnly); }, true},
        {"two ggml files",
         [](const QString& f) {
             QFile(f + "/ggml-a.bin").open(QIODevice::WriteOnly);
             QFile(f + "/ggml-b.bin").open(QIODevice::WriteOnly);
         },
         true},
        {"link to a ggml file",
         [](const QString& f) {
             QFile(f + "/../target.bin").open(QIODevice::WriteOnly);
             // The target lies outside the folder under a name that does not match, so only the
             // link can make this a model folder. The dangling link in the next case shows that
             // what it leads to counts, not its name alone.
             QFile::link(f + "/../target.bin", f + "/ggml-linked.bin");
         },
         true},
        {"dangling link",
         [](const QString& f) { QFile::link(f + "/nowhere", f + "/ggml-gone.bin"); }, false},
        {"folder named like a model file",
         [](const QString& f) { QDir().mkpath(f + "/ggml-tiny.bin"); }, false},
        {"a half download",
         [](const QString& f) {
             // The pattern has to match the whole name, so the .part ending rules the file out.
             QFile(f + "/ggml-small-q8_0.bin.part").open(QIODevice::WriteOnly);
         },
         false},
        {"wrong case",
         [](const QString& f) { QFile(f + "/GGML-tiny.BIN").open(QIODevice::WriteOnly); }, false},
        {"the old layout",
         [](const QString& f) {
             QDir().mkpath(f + "/AudioEncoder.mlmodelc");
             QDir().mkpath(f + "/TextDecoder.mlmodelc");
         },
         false},
        {"model file one level down",
         [](const QString& f) {
             QDir().mkpath(f + "/inner");
             QFile(f + "/inner/ggml-tiny.bin").open(QIODevice::WriteOnly);
         },
         false},
        {"empty", [](const QString&) {}, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own parent as well, because the link case writes its target one level
        // above the folder: for the third case that is case2/target.bin.
        const QString folder = path(QStringLiteral("case%1/folder").arg(i++));
        // Must come before the case's own step, since opening a file does not create the folder it
        // lies in.
        ASSERT_TRUE(QDir().mkpath(folder));
        c.make(folder);
        EXPECT_EQ(ModelStore::isModelFolder(folder), c.isModel);
    }
    EXPECT_FALSE(ModelStore::isModelFolder(QString()));  // not the current directory
    EXPECT_FALSE(ModelStore::isModelFolder(path("missing")));
}

TEST_F(ModelStoreTest, ARootThatIsAModelFolderIsTheOnlyOneFound) {
    const QString root = model("root");
    // A model in its own right, yet not listed: the search ends at the root once that holds a
    // model file.
    model("root/inner/whisper-other");
    EXPECT_EQ(ModelStore::discover(root), QStringList{root});
}

TEST_F(ModelStoreTest, FindsModelsSixLevelsDownButNotSeven) {
    // Counted from the root, a is level 1 and e is level 5, so this folder is at level 6, the last
    // one searched. The next goes through f at level 6 and lands on level 7.
    model("root/a/b/c/d/e/six");
    model("root/a/b/c/d/e/f/seven");
    model("root/near");
    model("root/a/b/c/d/e/six/below-a-model");  // a model folder is not searched further
    // Sorting looks at the folder's own name and not at its path: near precedes six, although
    // root/a would precede root/near.
    EXPECT_EQ(relative(ModelStore::discover(path("root"))),
              (QStringList{"root/near", "root/a/b/c/d/e/six"}));
}

TEST_F(ModelStoreTest, SortsByNameAndKeepsWalkOrderForEqualNames) {
    // Two folders with equal names. The expected list has b before x, the order of the walk and
    // not of creation.
    model("root/x/openai_whisper-small");
    model("root/b/openai_whisper-small");
    model("root/whisper-base");
    model("root/Whisper-tiny");
    model("root/.hidden/whisper-aaa");                   // hidden folders are not searched
    model(QString::fromUtf8("root/m/\u00e9t\u00e9"));    // composed é
    model(QString::fromUtf8("root/n/e\u0301te\u0301"));  // decomposed: equal after normalising
    // In UTF-16 this name starts with the surrogate D83D, which is less than FF21. Comparing code
    // units would put it before the wide letter, while comparing code points, 1F420 against FF21,
    // puts it last.
    model(QString::fromUtf8("root/\U0001F420fish"));     // outside the basic plane
    model(QString::fromUtf8("root/\uFF21wide"));         // U+FF21, below it in code points
    // Case counts, so W (57 hex) comes before o (6F) and w (77). The accented names are compared
    // in composed form, starting with E9, and so follow whisper-base; in decomposed form they
    // would start with a plain e (65) and come before openai.
    EXPECT_EQ(relative(ModelStore::discover(path("root"))),
              (QStringList{
                  "root/Whisper-tiny", "root/b/openai_whisper-small", "root/x/openai_whisper-small",
                  "root/whisper-base", QString::fromUtf8("root/m/\u00e9t\u00e9"),
                  QString::fromUtf8("root/n/e\u0301te\u0301"), QString::fromUtf8("root/\uFF21wide"),
                  QString::fromUtf8("root/\U0001F420fish")}));
}

// A missing folder, an empty path and a root that is an ordinary file all give an empty list, so
// callers need no check beforehand.
TEST_F(ModelStoreTest, UnreadableAndMissingRootsListNothing) {
    EXPECT_TRUE(ModelStore::discover(path("missing")).isEmpty());
    EXPECT_TRUE(ModelStore::discover(QString()).isEmpty());
    const QString file = path("file");
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_TRUE(ModelStore::discover(file).isEmpty());
}

TEST_F(ModelStoreTest, AllModelsListTheUsersFirstAndAShippedDuplicateOnce) {
    const QString shared = model("user/shipped/whisper-base");
    model("user/whisper-small");
    model("shipped/whisper-tiny");
    // The shipped root lies inside the user's root here, so one folder is found by both.
    EXPECT_EQ(relative(ModelStore::discoverAll(path("user"), path("user/shipped"))),
              (QStringList{"user/shipped/whisper-base", "user/whisper-small"}));
    EXPECT_EQ(
        relative(ModelStore::discoverAll(path("user"), path("shipped"))),
        (QStringList{"user/shipped/whisper-base", "user/whisper-small", "shipped/whisper-tiny"}));
    // With no shipped root given, the result is the user's list alone.
    EXPECT_EQ(relative(ModelStore::discoverAll(path("user"), std::nullopt)),
              (QStringList{"user/shipped/whisper-base", "user/whisper-small"}));
    // The same folder reached through a path with redundant parts is still one folder.
    EXPECT_EQ(ModelStore::discoverAll(path("user/shipped"), dir.path() + "/user/./shipped/"),
              QStringList{shared});
}

TEST_F(ModelStoreTest, DisplayNameReplacesEveryWhisperPrefixAndLabelsTheDemoModel) {
    EXPECT_EQ(ModelStore::displayName("/m/whisper-small-q8_0"),
              QStringLiteral("Whisper small-q8_0"));
    EXPECT_EQ(ModelStore::displayName("/m/whisper-large-v3-turbo-q5_0/"),
              QStringLiteral("Whisper large-v3-turbo-q5_0"));
    // Each whisper- in the last path component becomes "Whisper " with a space, wherever it
    // stands: my-, then two replacements, then x. A name without it is left unchanged, and a
    // trailing slash is ignored.
    EXPECT_EQ(ModelStore::displayName("/m/my-whisper-whisper-x"),
              QStringLiteral("my-Whisper Whisper x"));
    EXPECT_EQ(ModelStore::displayName("/m/base"), QStringLiteral("base"));
    // The shipped demo model says what it was trained on.
    EXPECT_EQ(ModelStore::displayName("/share/quorvane/Models/whisper-demo/"),
              QStringLiteral("Whisper demo (синтетическая речь)"));
    // The label needs the exact folder name; a longer name that merely begins with it is treated
    // like any other.
    EXPECT_EQ(ModelStore::displayName("/m/whisper-demo-2"), QStringLiteral("Whisper demo-2"));
}

}  // namespace

TEST_F(ModelStoreTest, AtStartARealModelWinsOverTheDemoWhateverWasRemembered) {
    const QString demo = model("shipped/whisper-demo");
    const QString base = model("user/whisper-base-q8_0");
    const QString tiny = model("user/whisper-tiny-q8_0");
    // Never created, so it stands for a remembered folder that has since been deleted. The one
    // below exists but holds no model file.
    const QString gone = path("user/whisper-gone");
    const QString notAModel = path("user/empty");
    QDir().mkpath(notAModel);
    struct Case {
        const char* name;
        QString remembered;
        QStringList discovered;
        std::optional<QString> expected;
    };
    // The remembered folder wins if it still holds a model other than the demo, even when the list
    // lacks it. Otherwise the first listed folder that is a real model is taken, then the demo,
    // then nothing. With the demo remembered and the list {demo, tiny}, the demo is passed over
    // twice and tiny is chosen.
    const Case cases[] = {
        {"remembered real model", tiny, {base, tiny, demo}, tiny},
        {"remembered demo, a real model placed since", demo, {base, demo}, base},
        {"remembered demo listed first", demo, {demo, tiny}, tiny},
        {"remembered demo, nothing else", demo, {demo}, demo},
        {"nothing remembered, demo first in the list", {}, {demo, tiny}, tiny},
        {"nothing remembered, only the demo", {}, {demo}, demo},
        {"remembered folder gone", gone, {base, demo}, base},
        {"remembered folder holds no model", notAModel, {demo}, demo},
        {"remembered real model outside the list", tiny, {demo}, tiny},
        {"a listed folder emptied since the scan", {}, {notAModel, demo}, demo},
        {"no model at all", gone, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelStore::startupModel(c.remembered, c.discovered), c.expected);
    }
    // The name is recognised with a trailing slash too.
    EXPECT_TRUE(ModelStore::isDemo(demo + "/"));
    EXPECT_FALSE(ModelStore::isDemo(path("user/whisper-demo-2")));
}
