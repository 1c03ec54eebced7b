#pragma once

namespace kalvren::style {

// The screens name the families "Roboto Mono", "Roboto Mono Medium", "RobotoMono-Regular",
// "Roboto" and "Montserrat"; this makes each of them resolve to a free font of the system
// (DejaVu Sans Mono for the mono ones, DejaVu Sans for the others), so that every text is
// drawn with the same font on every machine. Call it once after the QApplication is made.
void InstallFontSubstitutions();

} // namespace kalvren::style
