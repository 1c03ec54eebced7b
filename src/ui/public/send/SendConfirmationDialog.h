#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class SendConfirmationDialog;
}

namespace kalvren::widgets {

// A frameless dialog that asks the user to confirm a payment: currency, destination, amount,
// fee and total. Accepted by "SEND", rejected by "CANCEL" or Escape; "CANCEL" has the focus.
// The setters show their text, the value setters also as the label's tooltip.
class SendConfirmationDialog : public QDialog {
    Q_OBJECT

public:
    explicit SendConfirmationDialog(QWidget* parent = nullptr);
    ~SendConfirmationDialog() override;

    void SetCurrencyName(const QString& text);
    void SetDestinationAddress(const QString& text);
    void SetAmount(const QString& text);
    void SetAmountCurrencyName(const QString& text);
    void SetFeeAmount(const QString& text);
    void SetFeeCurrencyName(const QString& text);
    void SetTotalAmount(const QString& text);
    void SetTotalAmountCurrencyName(const QString& text);

private:
    std::unique_ptr<Ui::SendConfirmationDialog> m_ui;
};

} // namespace kalvren::widgets
