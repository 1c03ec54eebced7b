#include "exchange/SwapRequestWidget.h"

#include "ui_SwapRequestWidget.h"

#include "style/SvgIcons.h"

#include <QResizeEvent>
#include <QTimer>

SwapRequestWidget::SwapRequestWidget(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::SwapRequestWidget>()), m_decisionTimer(new QTimer(this))
{
    m_ui->setupUi(this);
    m_ui->closeBtn->setIcon(kalvren::style::SvgIcon(QStringLiteral(":/res/svg/ui/close.svg")));
    m_ui->closeBtn->setIconSize(QSize(10, 10));
    resize(parent->size());
    m_decisionTimer->setSingleShot(true);
    m_decisionTimer->setInterval(kDecisionMs);
    connect(m_ui->btnAccept, &QPushButton::clicked, m_ui->btnAccept, [this] { OnAccept(); });
    connect(m_ui->btnReject, &QPushButton::clicked, m_ui->btnReject, [this] { OnDecline(); });
    connect(m_ui->closeBtn, &QPushButton::clicked, this, &SwapRequestWidget::ProcessNextOrderOrHide);
    connect(m_decisionTimer, &QTimer::timeout, this, &SwapRequestWidget::OnDecline);
    hide();
}

SwapRequestWidget::~SwapRequestWidget() = default;

void SwapRequestWidget::NewOrderAccept(
    const kalvren::orderservice::order::Order& order, const std::string& takerAddress)
{
    m_requests.emplace_back(order, takerAddress);
    if (!isVisible()) {
        show();
        raise();
    }
    if (m_requests.size() == 1)
        UiUpdate(m_requests.front().first);
}

void SwapRequestWidget::UiUpdate(const kalvren::orderservice::order::Order& order) const
{
    m_decisionTimer->start();
    m_ui->spendCount->setText(QString::fromStdString(order.beta_asset.nominal_amount));
    m_ui->getCount->setText(QString::fromStdString(order.alpha_asset.nominal_amount));
    // Each amount beside its own currency's code; a ledger's name can be another chain's.
    m_ui->spendCurName->setText(QString::fromStdString(order.beta_asset.name));
    m_ui->getCurName->setText(QString::fromStdString(order.alpha_asset.name));
}

void SwapRequestWidget::ProcessNextOrderOrHide()
{
    if (!m_requests.empty())
        m_requests.pop_front();
    m_decisionTimer->stop();
    if (m_requests.empty())
        hide();
    else
        UiUpdate(m_requests.front().first);
}

void SwapRequestWidget::OnAccept()
{
    if (m_requests.empty())
        return;
    // Copied: a receiver may queue another request while the signal runs.
    const auto request = m_requests.front();
    emit AcceptedDecision(request.first, request.second);
    ProcessNextOrderOrHide();
}

void SwapRequestWidget::OnDecline()
{
    if (m_requests.empty())
        return;
    const auto order = m_requests.front().first;
    emit DeclinedDecision(order);
    ProcessNextOrderOrHide();
}

bool SwapRequestWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        resize(static_cast<QResizeEvent*>(event)->size());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
