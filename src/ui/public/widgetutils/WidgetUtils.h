#pragma once

#include <QString>

class Informer;
class QAction;
class QClipboard;
class QFontMetrics;
class QMenu;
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

// Adds to `menu` the entry that copies `value`: "Copy <key>: <value>", the value cut in its
// middle to fit 200 pixels of the menu's font, with the whole value as its tool tip and in its
// dynamic property "meta-data". The menu owns the action; the caller connects its trigger.
QAction* AddCopyAction(QMenu& menu, const QString& key, const QString& value);
// The whole value and the key of an entry AddCopyAction made.
QString CopyActionValue(const QAction& action);
QString CopyActionKey(const QAction& action);

// How a copy of the value under `key` is announced: "Transaction id" for "txid" and "tx hash",
// else the key with its first letter raised ("amount": "Amount").
QString CopiedValueName(const QString& key);

// Puts `text` on the system clipboard, announces "<what> copied: <text>" (a Success notice)
// on `channel` when there is one and writes "Copy to clipboard: <text>" to the default log at
// info level. When the clipboard does not take the text, only a warning is logged: false.
bool CopyAndAnnounce(const QString& what, const QString& text, Informer* channel);

} // namespace kalvren::utils
