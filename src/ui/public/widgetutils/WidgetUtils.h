#pragma once

#include <QString>

class QClipboard;
class QFontMetrics;
class QObject;

namespace kalvren::utils {

// Removes characters from the middle of `text` until it fits `width` pixels with `ellipsis`
// inserted there; a text that cannot fit at all becomes empty.
QString CutStringToWidth(const QString& text, const QString& ellipsis, const QFontMetrics& metrics, int width);

// Whether `object` is among `parent`'s children, at any depth.
bool ContainsChildren(const QObject* parent, const QObject* object);

// Puts `text` on `clipboard` (its clipboard mode, cleared first); whether the clipboard holds
// it afterwards. False without a clipboard.
bool CopyToClipboard(QClipboard* clipboard, const QString& text);

} // namespace kalvren::utils
