#pragma once

#include <string>
#include <vector>

namespace quorvane::mt::testing {

// Runs tools/mt/make_ct2_model.py into a fresh folder under the build tree and returns the
// pack folder. `arguments` are extra generator options ("--family postnorm", ...).
std::string generatePack(const std::string& name, const std::vector<std::string>& arguments);

// Runs a command line through the shell; returns its exit status and fills output.
int runCommand(const std::string& command, std::string* output = nullptr);

std::string quoted(const std::string& s);

// The Python interpreter with numpy kept to one BLAS thread: its idle threads would otherwise
// spin on every core for the small products of test models.
std::string pythonCommand();

}  // namespace quorvane::mt::testing
