#include "widgetutils/WidgetUtils.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QObject>

#include <algorithm>

namespace kalvren::utils {

QString CutStringToWidth(const QString& text, const QString& ellipsis, const QFontMetrics& metrics, int width)
{
    QString result = text;
    if (result.isEmpty())
        return result;
    const int available = std::max(0, width - metrics.horizontalAdvance(ellipsis));
    if (metrics.horizontalAdvance(result) < available)
        return result;
    do {
        result.remove(result.length() / 2, 1);
    } while (!result.isEmpty() && metrics.horizontalAdvance(result) >= available);
    if (result.isEmpty())
        return result;
    const int middle = result.length() / 2 + 1;
    result.insert(middle < result.length() ? middle : result.length() - 1, ellipsis);
    return result;
}

bool ContainsChildren(const QObject* parent, const QObject* object)
{
    if (!parent)
        return false;
    for (const QObject* child : parent->children()) {
        if (child == object || ContainsChildren(child, object))
            return true;
    }
    return false;
}

bool CopyToClipboard(QClipboard* clipboard, const QString& text)
{
    if (!clipboard)
        return false;
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
    return clipboard->text(QClipboard::Clipboard) == text;
}

} // namespace kalvren::utils
