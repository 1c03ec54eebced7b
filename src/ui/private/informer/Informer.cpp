#include "informer/Informer.h"

#include "common/Log.h"
#include "informer/LockScreen.h"
#include "informer/MessageBoxDialog.h"
#include "informer/NotificationWidget.h"
#include "informer/Shadow.h"

#include <QResizeEvent>

#include <algorithm>

namespace {

constexpr int kToastGap = 16;
constexpr int kToastRightMargin = 17;
// A window whose bottom edge holds controls names the room they take in this property.
constexpr const char* kToastBottomMarginProperty = "toast-bottom-margin";
constexpr std::size_t kKeptNotifications = 100;

// Takes `toast` off the screen now: its deletion waits for the event loop that closed it, and a
// question asked in the same pass runs a loop of its own, under which a toast only marked for
// deletion would stay drawn until the question is answered.
void Dismiss(NotificationWidget* toast)
{
    toast->hide();
    toast->deleteLater();
}

} // namespace

Informer::Informer()
{
    qRegisterMetaType<Notification>("Notification");
    m_keeping = connect(this, &Informer::newMessage, this, &Informer::Keep, Qt::DirectConnection);
}

Informer::~Informer()
{
    Unbind();
}

LockScreen* Informer::GetLockScreen() const
{
    return m_lockScreen;
}

MessageBoxDialog* Informer::GetDialog() const
{
    return m_dialog;
}

Shadow* Informer::GetShadow() const
{
    return m_shadow;
}

void Informer::Init(QWidget* window)
{
    if (m_window)
        Unbind();
    disconnect(m_keeping);
    m_window = window;
    m_lockScreen = new LockScreen(window);
    m_dialog = new MessageBoxDialog("", "", "", "", window);
    m_shadow = new Shadow(window);
    connect(this, &Informer::newMessage, this, &Informer::CreateNotification, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &Informer::PostKept, Qt::QueuedConnection);
}

void Informer::Deinit()
{
    Unbind();
    m_keeping = connect(this, &Informer::newMessage, this, &Informer::Keep, Qt::DirectConnection);
}

void Informer::Keep(const Notification& notification)
{
    const std::lock_guard<std::mutex> lock(m_keptMutex);
    m_kept.push_back(notification);
    if (m_kept.size() > kKeptNotifications)
        m_kept.erase(m_kept.begin());
}

void Informer::PostKept()
{
    std::vector<Notification> kept;
    {
        const std::lock_guard<std::mutex> lock(m_keptMutex);
        // Unbound again meanwhile: they wait for the next binding.
        if (!m_window)
            return;
        kept.swap(m_kept);
    }
    for (const Notification& notification : kept)
        emit newMessage(notification);
}

void Informer::Unbind()
{
    disconnect(this, nullptr, nullptr, nullptr);
    // The window may already be gone and have taken its children with it: only live ones are deleted.
    for (NotificationWidget* toast : m_toasts) {
        if (m_window)
            delete toast;
    }
    m_toasts.clear();
    m_window = nullptr;
    delete m_lockScreen;
    delete m_dialog;
    delete m_shadow;
    m_toastOffset = 0;
    m_closing = false;
}

void Informer::CreateNotification(const Notification& notification)
{
    if (!m_window || m_closing)
        return;
    auto* toast = new NotificationWidget(notification, m_window);
    connect(toast, &NotificationWidget::clicked, this, &Informer::OnNotificationClick);
    m_toastOffset += toast->height() + kToastGap;
    m_toasts.push_back(toast);
    PlaceToasts();
    toast->show();
}

void Informer::PlaceToasts()
{
    if (!m_window)
        return;
    bool isNumber = false;
    const int margin = m_window->property(kToastBottomMarginProperty).toInt(&isNumber);
    int bottom = m_window->height() - (isNumber ? margin : 0) - kToastGap;
    for (NotificationWidget* toast : m_toasts) {
        toast->move(m_window->width() - toast->width() - kToastRightMargin, bottom - toast->height());
        bottom -= toast->height() + kToastGap;
    }
}

void Informer::OnNotificationClick(NotificationWidget* toast)
{
    const auto found = std::find(m_toasts.begin(), m_toasts.end(), toast);
    if (found == m_toasts.end())
        return;
    m_toastOffset -= toast->height() + kToastGap;
    Dismiss(toast);
    m_toasts.erase(found);
    PlaceToasts();
}

void Informer::CloseToasts()
{
    for (NotificationWidget* toast : m_toasts)
        Dismiss(toast);
    m_toasts.clear();
    m_toastOffset = 0;
}

void Informer::OnAppClosing()
{
    m_closing = true;
}

bool Informer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        if (m_shadow)
            m_shadow->resize(size);
        if (m_lockScreen)
            m_lockScreen->resize(size);
        if (watched == m_window)
            PlaceToasts();
    }
    return QObject::eventFilter(watched, event);
}

void Informer::Lock(const QString& status) const
{
    if (!m_lockScreen)
        return;
    m_lockScreen->setStatus(status);
    m_lockScreen->start();
    m_lockScreen->show();
    m_lockScreen->raise();
}

void Informer::Unlock() const
{
    if (!m_lockScreen)
        return;
    m_lockScreen->hide();
    m_lockScreen->stop();
}

bool Informer::IsLocked() const
{
    return m_lockScreen && !m_lockScreen->isHidden();
}

void Informer::UpdateLockText(const QString& status) const
{
    if (m_lockScreen)
        m_lockScreen->setStatus(status);
}

bool Informer::Modal(const QString& caption, const QString& message, const QString& okText,
                     const QString& cancelText) const
{
    if (!m_dialog)
        return false;
    // There is one dialog: a second question while one is open would run it a second time
    // inside the first one's loop and take over its texts and its answer.
    if (m_asking) {
        KLOG(kalvren::log::Common, kalvren::log::warning)
            << "question refused while another is open: " << caption;
        return false;
    }
    m_asking = true;
    if (m_shadow && !(m_lockScreen && m_lockScreen->isVisible()))
        m_shadow->show();
    m_dialog->setLabels(caption, message, okText, cancelText);
    const QPointer<MessageBoxDialog> dialog = m_dialog;
    dialog->exec();
    if (m_shadow)
        m_shadow->hide();
    m_asking = false;
    return dialog && dialog->isOk();
}
