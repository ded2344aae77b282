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

// Not shown by the window: where models and pack catalogues come from.
inline constexpr char hubEndpoint[] = "hubEndpoint";
inline constexpr char modelRepository[] = "modelRepository";
inline constexpr char packCatalogURL[] = "packCatalogURL";

inline constexpr char organisation[] = "Quorvane";
inline constexpr char application[] = "Quorvane";

}  // namespace quorvane::SettingsKeys
