#include "walletscreens/QuotesControlWidget.h"

#include "ui_QuotesControlWidget.h"

QuotesControlWidget::QuotesControlWidget(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::QuotesControlWidget>())
{
    m_ui->setupUi(this);
    connect(m_ui->button, &QPushButton::clicked, this, &QuotesControlWidget::Clicked);
}

QuotesControlWidget::~QuotesControlWidget() = default;
