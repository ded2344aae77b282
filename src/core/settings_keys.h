#pragma once

namespace quorvane::SettingsKeys {

// The keys of the settings store (QSettings "Quorvane"/"Quorvane"), in the order they are read.
inline constexpr char radioInputUID[] = "radioInputUID";
inline constexpr char myMicUID[] = "myMicUID";
inline constexpr char outputUID[] = "outputUID";
inline constexpr char airLang[] = "airLang";
inline constexpr char myTarget[] = "myTarget";
inline constexpr char requestLang[] = "requestLang";
inline constexpr char scenario[] = "scenario";
inline constexpr char marina[] = "marina";
inline constexpr char boat[] = "boat";
inline constexpr char callsign[] = "callsign";
inline constexpr char sensitivity[] = "sensitivity";
inline constexpr char pttDelay[] = "pttDelay";
inline constexpr char speechRate[] = "speechRate";
inline constexpr char modelsRoot[] = "modelsRoot";
inline constexpr char modelFolder[] = "modelFolder";

// At the radio: keying (the keys PttSettings reads; settings.cpp checks that they agree),
// listen-before-talk, alarms, the logbook and the receive front end.
inline constexpr char pttMethod[] = "pttMethod";
inline constexpr char pttRigModel[] = "pttRigModel";
inline constexpr char pttPort[] = "pttPort";
inline constexpr char pttAddress[] = "pttAddress";
inline constexpr char pttLeadIn[] = "pttLeadIn";
inline constexpr char pttTail[] = "pttTail";
inline constexpr char txLimit[] = "txLimit";
inline constexpr char channelWait[] = "channelWait";            // seconds a reply waits for quiet
inline constexpr char alertRepeat[] = "alertRepeat";            // seconds between alert sounds
inline constexpr char logbookRetention[] = "logbookRetention";  // days; 0 keeps everything
inline constexpr char radioFrontEnd[] = "radioFrontEnd";        // bool
inline constexpr char voiceEngine[] = "voiceEngine";            // "auto" or "espeak"
inline constexpr char liveTranscript[] = "liveTranscript";      // bool
inline constexpr char livePassInterval[] = "livePassInterval";  // seconds of speech
// Listening again at start when the last run ended listening (bool), and what it did (bool).
inline constexpr char resumeListening[] = "resumeListening";
inline constexpr char wasListening[] = "wasListening";

// Not shown by the window: where models and pack catalogues come from.
inline constexpr char hubEndpoint[] = "hubEndpoint";
inline constexpr char modelRepository[] = "modelRepository";
inline constexpr char packCatalogURL[] = "packCatalogURL";

inline constexpr char organisation[] = "Quorvane";
inline constexpr char application[] = "Quorvane";

}  // namespace quorvane::SettingsKeys
