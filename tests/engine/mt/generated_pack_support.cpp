/*
 * Builds a shell command for the pack generator, runs it and returns the folder it filled.
 * generatePack joins pythonCommand, quoted paths and the caller's options, and runCommand captures
 * stdout and stderr together, so a failed run can throw with the generator's own output.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "engine/mt/generated_pack.h"

namespace quorvane::mt::testing {

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // A quote can't be escaped inside single quotes, so close them, add an escaped one and
        // reopen: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string pythonCommand() {
    return "OPENBLAS_NUM_THREADS=1 " + std::string(QUORVANE_PYTHON);
}

int runCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    std::string text;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        text.append(buffer.data(), n);
    int status = pclose(pipe);
    if (output) *output = text;
    // A shell ended by a signal has no exit status and gives -1, like a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string generatePack(const std::string& name, const std::vector<std::string>& arguments) {
    namespace fs = std::filesystem;
    // One folder per test process: ctest runs test executables in parallel.
    fs::path root = fs::path(QUORVANE_BINARY_DIR) / "test-data" / "mt" /
                    (name + "-" + std::to_string(getpid()));
    std::string command = pythonCommand() + " " +
                          quoted(std::string(QUORVANE_SOURCE_DIR) + "/tools/mt/make_ct2_model.py") +
                          " --out " + quoted(root.string());
    // Appended unquoted, so one string such as "--family prenorm --seed 8" is split by the shell
    // into several options.
    for (const std::string& a : arguments) command += " " + a;
    std::string output;
    if (runCommand(command, &output) != 0)
        throw std::runtime_error("pack generator failed: " + command + "\n" + output);
    return root.string();
}

}  // namespace quorvane::mt::testing
