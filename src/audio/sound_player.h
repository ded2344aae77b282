#pragma once

#include <QString>

#include <array>
#include <list>
#include <memory>
#include <vector>

namespace quorvane {

class PlaybackStream;

enum class Sound { alert, beep };

// Plays the program's two short sounds on the system default output (never the radio
// output). A missing sound file or a missing sound server means silence, not an error.
class SoundPlayer {
  public:
    // `folder` holds alert.wav and beep.wav.
    explicit SoundPlayer(const QString& folder = defaultFolder());
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Starts the sound and returns at once; sounds may overlap.
    void play(Sound sound);
    // Starts playing recorded audio (mono, `rate` Hz) on the default output and returns at
    // once; a clip already playing is stopped first. Silence without a sound server.
    void playClip(std::vector<float> samples, int rate);
    void stopClip();
    bool clipPlaying();
    bool has(Sound sound) const;
    // Plays still going on.
    int playing();

    // <binary>/../share/quorvane/sounds, as installed and in the build tree.
    static QString defaultFolder();
    static QString fileName(Sound sound);

  private:
    struct Clip {
        std::vector<float> samples;
        int rate = 0;
    };
    void reap();

    std::array<Clip, 2> clips_;
    std::list<std::unique_ptr<PlaybackStream>> active_;  // under the PulseConnection lock
    std::unique_ptr<PlaybackStream> clip_;               // under the PulseConnection lock
};

}  // namespace quorvane
