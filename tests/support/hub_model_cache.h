#pragma once

// Real models from the model hub for the tests that need meaning: each repository's files are
// downloaded once into a cache folder outside the clone and reused while they still match
// their pinned size and SHA-256; a file that is missing or differs is fetched again. CI
// machines reach the hub, so a download that fails is a failure of the test that asked.

#include <QByteArray>
#include <QList>
#include <QString>

#include <filesystem>

namespace quorvane::test {

struct PinnedHubFile {
    QString path;  // in the repository: "model.safetensors"
    qint64 size = 0;
    QByteArray sha256;  // lower-case hex
};

// $QUORVANE_TEST_MODELS, else $XDG_CACHE_HOME/quorvane-test-models, else
// ~/.cache/quorvane-test-models.
std::filesystem::path testModelCache();

// The cache folder of `repository` ("openai/whisper-tiny" -> <cache>/openai--whisper-tiny)
// holding `files`, fetched where needed from https://huggingface.co/<repository>/resolve/main/.
// Test processes that ask at the same time share the folder under a lock file: one fetches,
// the others wait. Returns an empty path with the reason in `why` when it cannot.
std::filesystem::path cachedHubModel(const QString& repository, const QList<PinnedHubFile>& files,
                                     std::string& why);

}  // namespace quorvane::test
