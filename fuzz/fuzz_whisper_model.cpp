// libFuzzer target for the ggml Whisper model loader: any byte string must either load or be
// rejected with whisper::Error, without crashing, leaking or allocating without bound.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/whisper/whisper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The loader maps a file, so hand it an anonymous in-memory one.
    const int fd = memfd_create("whisper-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    try {
        const auto model =
            quorvane::whisper::Model::load("/proc/self/fd/" + std::to_string(fd), {.threads = 1});
        (void)model->info();
    } catch (const quorvane::whisper::Error&) {
    }
    ::close(fd);
    return 0;
}
