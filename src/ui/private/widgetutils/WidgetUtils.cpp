#include "widgetutils/WidgetUtils.h"

#include "common/Log.h"
#include "informer/Informer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QObject>

#include <algorithm>

namespace kalvren::utils {

namespace {

constexpr const char* kCopyActionValueProperty = "meta-data";
constexpr const char* kCopyActionKeyProperty = "meta-key";

} // namespace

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

QAction* AddCopyAction(QMenu& menu, const QString& key, const QString& value)
{
    constexpr int kCopyActionValueWidth = 200;
    const QString shown = CutStringToWidth(value, "...", menu.fontMetrics(), kCopyActionValueWidth);
    auto* action = new QAction(QCoreApplication::translate("CopyMenu", "Copy %1: %2").arg(key, shown), &menu);
    action->setToolTip(value);
    action->setProperty(kCopyActionValueProperty, value);
    action->setProperty(kCopyActionKeyProperty, key);
    menu.addAction(action);
    return action;
}

QString CopyActionValue(const QAction& action)
{
    return action.property(kCopyActionValueProperty).toString();
}

QString CopyActionKey(const QAction& action)
{
    return action.property(kCopyActionKeyProperty).toString();
}

QString CopiedValueName(const QString& key)
{
    if (key == "txid" || key == "tx hash")
        return QCoreApplication::translate("CopyMenu", "Transaction id");
    return key.left(1).toUpper() + key.mid(1);
}

bool CopyAndAnnounce(const QString& what, const QString& text, Informer* channel)
{
    if (!CopyToClipboard(QApplication::clipboard(), text)) {
        KLOG(log::Swaps, log::warning) << "a value could not be put on the clipboard";
        return false;
    }
    if (channel != nullptr)
        emit channel->newMessage(Notification(core::api::NotificationType::Success,
            QCoreApplication::translate("CopyMenu", "%1 copied: %2").arg(what, text)));
    KLOG(log::Swaps, log::info) << "Copy to clipboard: " << text;
    return true;
}

} // namespace kalvren::utils
