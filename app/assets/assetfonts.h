// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tolvan::assets {

// Family names the screens ask for. The bundled faces answer to them: the pixel face is built
// under its own name; the classic desktop names are mapped to bundled look-alikes by font
// substitution, so a machine that has the original face installed keeps using it.
inline const QString pixelFamily = QStringLiteral("Pixelated Sans Serif");
inline const QString tahomaFamily = QStringLiteral("Tahoma");
inline const QString verdanaFamily = QStringLiteral("Verdana");
inline const QString trebuchetFamily = QStringLiteral("Trebuchet MS");

// Registers the bundled fonts with QFontDatabase and installs the substitutions. Call once after
// the QGuiApplication exists and before the first window loads; later calls do nothing. A font
// that cannot be loaded is logged and the app runs on fallback fonts.
void registerFonts();

} // namespace tolvan::assets
