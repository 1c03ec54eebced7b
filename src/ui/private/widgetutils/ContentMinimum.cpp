#include "widgetutils/ContentMinimum.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace kalvren::utils {
namespace {

class ContentMinimumWatch : public QObject {
public:
    ContentMinimumWatch(QWidget& window, QWidget& content)
        : QObject(&window), m_window(window), m_content(content), m_own(window.minimumSize())
    {
        content.installEventFilter(this);
        window.installEventFilter(this);
        Apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Show) {
            // The show comes before the window reaches the screen. What the content's widgets
            // were given while nothing showed has not reached its layouts' remembered sizes (a
            // window's own layouts are recomputed as it shows, the content in the scroll area's
            // are not): recomputed now, the window opens at the size it keeps.
            for (QLayout* layout : m_content.findChildren<QLayout*>())
                layout->invalidate();
            Apply();
        } else if (watched == &m_content && event->type() == QEvent::LayoutRequest) {
            // Where a change of the content's need becomes known once it shows.
            Apply();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Apply()
    {
        QSize needed = m_own.expandedTo(m_content.minimumSizeHint());
        // A word-wrapped text counts one line in the size hint: its lines at the narrowest width
        // the window keeps are what it needs.
        if (m_content.hasHeightForWidth())
            needed.setHeight(std::max(needed.height(), m_content.heightForWidth(needed.width())));
        if (needed != m_window.minimumSize())
            m_window.setMinimumSize(needed);
    }

    QWidget& m_window;
    QWidget& m_content;
    const QSize m_own;
};

} // namespace

void KeepMinimumForContent(QWidget& window, QWidget& content)
{
    new ContentMinimumWatch(window, content);
}

} // namespace kalvren::utils
