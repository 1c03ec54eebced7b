#include "settings/KeyLineWidget.h"

#include "ui_KeyLineWidget.h"

#include "currency/CurrencyIdentifiers.h"
#include "informer/Informer.h"
#include "walletscreens/CurDepositeWidget.h"
#include "widgetutils/PointerCursor.h"
#include "widgetutils/WidgetUtils.h"

#include <QApplication>
#include <QEvent>

KeyLineWidget::KeyLineWidget(const QString& address, const kalvren::core::api::CurrencyUnit& unit, bool shaded,
    const Informer* channel, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::KeyLineWidget>()), m_address(address), m_unit(unit),
      m_shaded(shaded), m_channel(channel)
{
    m_ui->setupUi(this);
    m_ui->curIcoWidget->setStyleSheet(kalvren::core::GetCurrencyIconStyle(unit));
    m_ui->curNameLabel->setText(unit.name);
    m_ui->curCodeLabel->setText("[" + unit.code + "]");
    m_ui->pubAddressLabel->setText(address);
    if (shaded) {
        m_ui->content->setAttribute(Qt::WA_StyledBackground);
        m_ui->content->setStyleSheet("background-color: #393c43;");
    }
    m_ui->content->installEventFilter(this);
    m_ui->widgetQRCode->installEventFilter(this);
}

KeyLineWidget::~KeyLineWidget() = default;

bool KeyLineWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->content && event->type() == QEvent::Enter)
        kalvren::utils::SetOverrideCursor(Qt::PointingHandCursor);
    else if (watched == m_ui->content && event->type() == QEvent::Leave)
        kalvren::utils::SetOverrideCursor(Qt::ArrowCursor);
    else if (watched == m_ui->widgetQRCode && event->type() == QEvent::MouseButtonPress)
        OpenDepositDialog();
    return QWidget::eventFilter(watched, event);
}

void KeyLineWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (!kalvren::utils::CopyToClipboard(QApplication::clipboard(), m_address))
        return;
    emit m_channel->newMessage(Notification(kalvren::core::api::NotificationType::Success, tr("Copied to clipboard")));
}

void KeyLineWidget::OpenDepositDialog()
{
    m_channel->Lock("...");
    CurDepositeWidget dialog(m_address, m_unit, this);
    dialog.setModal(true);
    dialog.exec();
    m_channel->Unlock();
}
