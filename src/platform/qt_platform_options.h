#pragma once
// Options for Qt's platform plugin that this program needs on some system, set before the Qt
// application is made. Standard types only.

namespace mirelo::platform {

// Windows: Qt's DirectWrite font database instead of its GDI one. The GDI database takes any
// font with a character map for an outline font and reads its outline metrics unchecked; a
// font with bitmap glyphs only (a colour-emoji font in CBDT form, as Wine offers from the host)
// has none, and the first character that only such a font covers (a "❌", an emoji in a
// transcript) then crashes the program while Qt looks for a fallback font. A platform the user
// chose (QT_QPA_PLATFORM) is left alone. Nothing on other systems. Never throws.
void choose_qt_platform_options();

}  // namespace mirelo::platform
