#include "walletscreens/CurControlWidget.h"

#include "ui_CurControlWidget.h"

#include "style/SvgIcons.h"

#include <QTimer>

namespace {

// The animation shows frames 2 to 12; frame 1 is where it starts counting.
constexpr int kControlFirstFrame = 1;
constexpr int kControlLastFrame = 12;

} // namespace

CurControlWidget::CurControlWidget(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::CurControlWidget>())
{
    m_ui->setupUi(this);
    m_ui->qrcodeButton->setIcon(kalvren::style::SvgIcon(QStringLiteral(":/res/svg/ui/qr-code.svg")));
    m_ui->updateBalanceButton->setIcon(kalvren::style::SvgIcon(RefreshStill()));
    m_ui->sendArrow->setIcon(kalvren::style::SvgIcon(QStringLiteral(":/res/svg/ui/right-arrow-normal.svg")));
    m_stopTimer = new QTimer(this);
    m_stopTimer->setObjectName(QStringLiteral("stopTimer"));
    m_stopTimer->setSingleShot(true);
    m_frameTimer = new QTimer(this);
    m_frameTimer->setObjectName(QStringLiteral("frameTimer"));

    // The animation starts before the signal goes out.
    connect(m_ui->updateBalanceButton, &QPushButton::clicked, this, &CurControlWidget::StartAnimation);
    connect(m_stopTimer, &QTimer::timeout, this, &CurControlWidget::StopAnimation);
    connect(m_frameTimer, &QTimer::timeout, this, &CurControlWidget::ShowNextFrame);
    connect(m_ui->updateBalanceButton, &QPushButton::clicked, this, &CurControlWidget::UpdateBalanceButtonClicked);
    connect(m_ui->sendArrow, &QPushButton::clicked, this, &CurControlWidget::SendButtonClicked);
    connect(m_ui->sendButton, &QPushButton::clicked, this, &CurControlWidget::SendButtonClicked);
    connect(m_ui->qrcodeButton, &QPushButton::clicked, this, &CurControlWidget::QrCodeButtonClicked);
}

CurControlWidget::~CurControlWidget() = default;

QString CurControlWidget::RefreshFrame(int frame)
{
    return QStringLiteral(":/res/svg/ui/refresh/refresh-%1.svg").arg(frame);
}

QString CurControlWidget::RefreshStill()
{
    return QStringLiteral(":/res/svg/ui/refresh/refresh.svg");
}

void CurControlWidget::StartAnimation()
{
    if (m_stopTimer->isActive())
        return;
    m_stopTimer->start(kAnimationMs);
    m_frameTimer->start(kFrameMs);
    m_frame = kControlFirstFrame;
    ShowNextFrame();
}

void CurControlWidget::ShowNextFrame()
{
    ++m_frame;
    m_ui->updateBalanceButton->setIcon(kalvren::style::SvgIcon(RefreshFrame(m_frame)));
    if (m_frame == kControlLastFrame)
        m_frame = kControlFirstFrame;
}

void CurControlWidget::StopAnimation()
{
    m_stopTimer->stop();
    m_frameTimer->stop();
    m_frame = kControlFirstFrame;
    m_ui->updateBalanceButton->setIcon(kalvren::style::SvgIcon(RefreshStill()));
}
