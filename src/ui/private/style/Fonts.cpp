#include "style/Fonts.h"

#include <QFont>

namespace kalvren::style {

void InstallFontSubstitutions()
{
    for (const char* family : {"Roboto Mono", "Roboto Mono Medium", "RobotoMono-Regular"})
        QFont::insertSubstitution(family, "DejaVu Sans Mono");
    for (const char* family : {"Roboto", "Montserrat"})
        QFont::insertSubstitution(family, "DejaVu Sans");
}

} // namespace kalvren::style
