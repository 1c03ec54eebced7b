#include "walletscreens/CurDepositeWidget.h"

#include "ui_CurDepositeWidget.h"

#include "common/Log.h"
#include "informer/DialogTitle.h"
#include "qr/QrImage.h"
#include "style/SvgIcons.h"
#include "widgetutils/WidgetUtils.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QTimer>

namespace {

constexpr int kCopiedMs = 2000;

} // namespace

CurDepositeWidget::CurDepositeWidget(const QString& address, const kalvren::core::api::CurrencyUnit& unit,
                                     QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CurDepositeWidget>()), m_address(address), m_unit(unit),
      m_copyTimer(new QTimer(this))
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_ui->setupUi(this);
    m_ui->btnClose->setIcon(kalvren::style::SvgIcon(QStringLiteral(":/res/svg/ui/close.svg")));
    setWindowTitle(kalvren::utils::DialogTitle(parent, tr("Deposit %1").arg(unit.name)));
    connect(m_copyTimer, &QTimer::timeout, this, &CurDepositeWidget::OnStopTimer);
    connect(m_ui->btnCopy, &QPushButton::clicked, this, &CurDepositeWidget::OnButtonCopyClicked);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &CurDepositeWidget::OnButtonCloseClicked);
    SetTextInfo(address, unit);
    CreateQrImage(address);
}

CurDepositeWidget::~CurDepositeWidget() = default;

void CurDepositeWidget::SetTextInfo(const QString& address, const kalvren::core::api::CurrencyUnit& unit)
{
    m_ui->labelCurrencyUnitInfo->setText(tr("Your %1 public address:").arg(unit.code));
    m_ui->labelAddress->setText(address);
    m_ui->labelAddress->setToolTip(address);
}

void CurDepositeWidget::CreateQrImage(const QString& text)
{
    const QImage image = kalvren::qr::MakeQrImage(text);
    if (image.isNull()) {
        m_ui->qr->clear();
        KLOG(kalvren::log::Common, kalvren::log::error) << "no QR code for the address \"" << text << "\"";
        return;
    }
    m_ui->qr->setPixmap(QPixmap::fromImage(image));
}

void CurDepositeWidget::OnButtonCopyClicked()
{
    if (!kalvren::utils::CopyToClipboard(QApplication::clipboard(), m_address)) {
        KLOG(kalvren::log::Common, kalvren::log::warning) << "the address could not be put on the clipboard";
        return;
    }
    m_ui->btnCopy->setText("COPIED!");
    m_copyTimer->start(kCopiedMs);
}

void CurDepositeWidget::OnStopTimer()
{
    m_ui->btnCopy->setText("COPY");
    m_copyTimer->stop();
}

void CurDepositeWidget::OnButtonCloseClicked()
{
    emit Closed();
    accept();
}

void CurDepositeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        emit Closed();
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
