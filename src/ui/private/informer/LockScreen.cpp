#include "informer/LockScreen.h"

#include "ui_LockScreen.h"

#include <QTimer>

namespace {

constexpr int kFrameMs = 40;
// The animation turns through page indices 1 to 30; index 0 shows only before the first start.
constexpr int kLastFrame = 30;

} // namespace

LockScreen::LockScreen(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::LockScreen>())
{
    m_ui->setupUi(this);
    hide();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &LockScreen::updateTime);
}

LockScreen::~LockScreen() = default;

void LockScreen::start()
{
    m_frame = 1;
    m_ui->stackedWidget->setCurrentIndex(m_frame);
    m_timer->start(kFrameMs);
}

void LockScreen::stop()
{
    m_timer->stop();
}

void LockScreen::updateTime()
{
    m_frame = m_frame == kLastFrame ? 1 : m_frame + 1;
    m_ui->stackedWidget->setCurrentIndex(m_frame);
}

void LockScreen::setStatus(const QString& text)
{
    m_ui->statusLabel->setText(text);
}

QWidget* LockScreen::GetBackgroundWidget() const
{
    return m_ui->background;
}

int LockScreen::GetFrameIndex() const
{
    return m_ui->stackedWidget->currentIndex();
}

QString LockScreen::GetStatus() const
{
    return m_ui->statusLabel->text();
}

bool LockScreen::IsTurning() const
{
    return m_timer->isActive();
}
