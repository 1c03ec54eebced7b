#include "send/SendConfirmationDialog.h"

#include "ui_SendConfirmationDialog.h"

#include "informer/DialogTitle.h"

namespace kalvren::widgets {
namespace {

void SetValue(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setToolTip(text);
}

} // namespace

SendConfirmationDialog::SendConfirmationDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::SendConfirmationDialog>())
{
    m_ui->setupUi(this);
    setWindowTitle(utils::DialogTitle(parent, tr("Confirm sending")));
    setFixedSize(720, 210);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    connect(m_ui->buttonSend, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    m_ui->buttonCancel->setFocus();
}

SendConfirmationDialog::~SendConfirmationDialog() = default;

void SendConfirmationDialog::SetCurrencyName(const QString& text)
{
    m_ui->labelCurrencyName->setText(text);
}

void SendConfirmationDialog::SetDestinationAddress(const QString& text)
{
    SetValue(m_ui->labelDestinationAddress, text);
}

void SendConfirmationDialog::SetAmount(const QString& text)
{
    SetValue(m_ui->labelAmount, text);
}

void SendConfirmationDialog::SetAmountCurrencyName(const QString& text)
{
    m_ui->labelAmountCurrencyName->setText(text);
}

void SendConfirmationDialog::SetFeeAmount(const QString& text)
{
    SetValue(m_ui->labelFeeAmount, text);
}

void SendConfirmationDialog::SetFeeCurrencyName(const QString& text)
{
    m_ui->labelFeeCurrencyName->setText(text);
}

void SendConfirmationDialog::SetTotalAmount(const QString& text)
{
    SetValue(m_ui->labelTotalAmount, text);
}

void SendConfirmationDialog::SetTotalAmountCurrencyName(const QString& text)
{
    m_ui->labelTotalAmountCurrencyName->setText(text);
}

} // namespace kalvren::widgets
