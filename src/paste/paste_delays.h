#pragma once
// The range of the two paste delay settings (milliseconds), shared by the paste, which clamps a
// stored value to it, and the settings window's fields, which offer no other values.

namespace mirelo {

inline constexpr int PASTE_DELAY_SETTING_MIN_MS = 0;
inline constexpr int PASTE_DELAY_SETTING_MAX_MS = 500;

}  // namespace mirelo
