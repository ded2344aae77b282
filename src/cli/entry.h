#pragma once

namespace quorvane {

// The three ways the program runs; each owns its Qt application object and returns the exit
// status. main() only chooses between them.
int runSelfTestMode(int argc, char** argv);
int runSnapshotMode(int argc, char** argv);
int runWindowMode(int argc, char** argv);
int runInfoMode(int argc, char** argv);  // --help, --version
int runPttCheckMode(int argc, char** argv);
int runSayMode(int argc, char** argv);
int runImportModelMode(int argc, char** argv);

}  // namespace quorvane
