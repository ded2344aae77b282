// A separate process that installs one archive into a store, for the tests that kill an install
// half-way or run one beside another process's store:
//
//   pack_install_child <store root> <archive>
//
// The model check of the install (the fake engine of the pack tests) first prints "loading" on
// standard output and waits for a line on standard input, so the test decides when the install
// may finish; end of input lets it go on as well. The outcome is the last line: "installed
// <pair>" (exit 0) or "refused <message>" (exit 1).

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

#include "packs/pack_store.h"
#include "support/pack_fixtures.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: pack_install_child <store root> <archive>\n");
        return 2;
    }
    const quorvane::testing::FakeEngine engine;
    const auto loader = [fake = engine.loader()](const QString& folder) {
        std::printf("loading\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        return fake(folder);
    };
    const quorvane::PackStore store(args.at(1), quorvane::PackCatalog(), loader);
    try {
        const quorvane::PackPair pair = store.install(args.at(2));
        std::printf("installed %s\n", pair.key().toUtf8().constData());
        return 0;
    } catch (const quorvane::PackError& e) {
        std::printf("refused %s\n", e.what());
        return 1;
    }
}
