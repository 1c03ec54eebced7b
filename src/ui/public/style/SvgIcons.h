#pragma once

#include <QIcon>
#include <QString>

class QWidget;

namespace kalvren::style {

// The icon of an SVG file (a resource such as ":/res/svg/ui/close.svg"), shared by the whole
// program: every call with the same file gives a copy of one icon. The file is read and parsed
// at the icon's first drawing, each size, mode and state is drawn once and kept for the
// program's run, and every drawing is the one Qt's own SVG icon of the file makes, pixel for
// pixel. Made by Qt per widget, each button of a screen parses and draws its file again (and
// once more to check it, as the icon is made), which at a window's first paint is a good part
// of it.
//
// `checked`, when given, is the file shown in the icon's On state (a checked button), as a
// ".ui" file's "normalon"; the pair is one icon of its own. A file that is no SVG, or missing,
// gives an icon that draws nothing.
//
// GUI thread only.
QIcon SvgIcon(const QString& file, const QString& checked = QString());

// Draws SvgIcon(`file`) over `widget` at each of its paints, as large as fits and centred, the
// pixels a style sheet's "image: url(file)" draws there (without the sheet's parse and drawing
// of the file for each widget); an empty `file` draws nothing again. The widget must draw no
// background of its own over which the picture would go unseen. The file shown is the widget's
// dynamic property "svg-image" (a QString).
//
// GUI thread only.
void ShowSvgImage(QWidget& widget, const QString& file);

} // namespace kalvren::style
