#pragma once

// The one Qt application object of a test binary, made before the first test and destroyed
// after the last (while Qt's own globals still exist). Core tests use QCoreApplication; window
// tests instantiate it with QApplication:
//
//     QUORVANE_QT_APPLICATION(QApplication);
//
// at namespace scope in one file of the test binary. A binary that links the sound-server
// support gets a QCoreApplication from it and needs nothing else.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

namespace quorvane::test {

template <class App>
class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;
        static int argc = 1;
        static char name[] = "quorvane-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<App>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

  private:
    std::unique_ptr<App> app_;
};

}  // namespace quorvane::test

#define QUORVANE_QT_APPLICATION(App)                                                 \
    [[maybe_unused]] static ::testing::Environment* const quorvaneQtApplicationEnv = \
        ::testing::AddGlobalTestEnvironment(new ::quorvane::test::QtApplicationEnvironment<App>)
