/*
 * Converts mono float samples to FLAC bytes and back through libsndfile, without a file on disk.
 * The library reads and writes through five callbacks that work on a Memory, a byte array with a
 * current position. Both encode and decode keep the array and the Memory on their own stack, so
 * the sound file has to be closed before they return. Failure is reported as an empty result.
 */
#include "logbook/clip_codec.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace quorvane::ClipCodec {

namespace {

// libsndfile's virtual I/O over a byte array: FLAC writing seeks back to finish its header.
struct Memory {
    // Borrowed, not owned: the array must outlive the open sound file.
    QByteArray* bytes;
    sf_count_t position = 0;
};

sf_count_t length(void* user) {
    return static_cast<Memory*>(user)->bytes->size();
}

sf_count_t seek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<Memory*>(user);
    const sf_count_t base = whence == SEEK_CUR   ? m->position
                            : whence == SEEK_END ? m->bytes->size()
                                                 : 0;
    // A target beyond the end is accepted; write then enlarges the array and read finds nothing
    // there. Just a negative target is refused.
    const sf_count_t target = base + offset;
    if (target < 0) return -1;
    m->position = target;
    return target;
}

sf_count_t read(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    // The position may lie past the end after a seek, so the difference is held at zero. A result
    // of 0 tells the library that the data has ended.
    const sf_count_t available = std::max<sf_count_t>(0, m->bytes->size() - m->position);
    const sf_count_t n = std::min(count, available);
    if (n > 0) std::memcpy(out, m->bytes->constData() + m->position, size_t(n));
    m->position += n;
    return n;
}

sf_count_t write(const void* in, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    const sf_count_t end = m->position + count;
    // The array grows but never shrinks, so going back to rewrite the header leaves the audio
    // after it in place.
    if (end > m->bytes->size()) m->bytes->resize(qsizetype(end));
    std::memcpy(m->bytes->data() + m->position, in, size_t(count));
    m->position = end;
    return count;
}

sf_count_t tell(void* user) {
    return static_cast<Memory*>(user)->position;
}

SF_VIRTUAL_IO memoryIo() {
    return SF_VIRTUAL_IO{length, seek, read, write, tell};
}

}  // namespace

QByteArray encode(std::span<const float> samples) {
    QByteArray bytes;
    if (samples.empty()) return bytes;
    Memory memory{&bytes};
    SF_VIRTUAL_IO io = memoryIo();
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file) return {};
    // Without clipping, a sample beyond full scale would wrap round in the conversion to 16 bits
    // and be heard as a loud click.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t written = sf_write_float(file, samples.data(), sf_count_t(samples.size()));
    // Closing writes out the remaining data and completes the header, so bytes is not a whole
    // stream before this. It also comes ahead of the length check so that the handle is released
    // on failure too.
    sf_close(file);
    if (written != sf_count_t(samples.size())) return {};
    return bytes;
}

std::vector<float> decode(const QByteArray& flac) {
    QByteArray copy = flac;  // the virtual I/O needs a mutable array; read only
    Memory memory{&copy};
    SF_VIRTUAL_IO io = memoryIo();
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file) return {};
    std::vector<float> samples;
    if (info.channels == 1) {
        // Read in chunks: the frame count in a damaged header is not to be trusted.
        float chunk[4096];
        for (;;) {
            const sf_count_t n = sf_read_float(file, chunk, sf_count_t(std::size(chunk)));
            if (n <= 0) break;
            // A chunk that would cross the limit is dropped whole and the samples read so far are
            // returned. With full chunks that is 2343 × 4096 = 9,596,928 samples, just under the
            // limit of 9,600,000.
            if (samples.size() + size_t(n) > maxSamples) break;
            samples.insert(samples.end(), chunk, chunk + n);
        }
    }
    sf_close(file);
    return samples;
}

}  // namespace quorvane::ClipCodec
