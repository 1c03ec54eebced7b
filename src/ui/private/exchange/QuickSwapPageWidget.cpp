#include "exchange/QuickSwapPageWidget.h"

#include "ui_QuickSwapPageWidget.h"

QuickSwapPageWidget::QuickSwapPageWidget(const kalvren::wallet::WalletInterface* /*wallet*/, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::QuickSwapPageWidget>())
{
    m_ui->setupUi(this);
}

QuickSwapPageWidget::~QuickSwapPageWidget() = default;
