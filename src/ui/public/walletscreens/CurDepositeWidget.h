#pragma once

#include "currency/CurrencyUnit.h"

#include <QDialog>

#include <memory>

class QTimer;

namespace Ui {
class CurDepositeWidget;
}

// The deposit dialog: one receiving address as a QR symbol and as text, a "COPY" button that
// puts it on the clipboard (and says "COPIED!" for 2 seconds after the last copy that
// happened) and a close button. Frameless; its opener runs it with exec().
class CurDepositeWidget : public QDialog {
    Q_OBJECT

public:
    CurDepositeWidget(const QString& address, const kalvren::core::api::CurrencyUnit& unit, QWidget* parent);
    ~CurDepositeWidget() override;

signals:
    // The close button or Escape closed the dialog (with the accepted result).
    void Closed();

private slots:
    void OnButtonCopyClicked();
    void OnButtonCloseClicked();
    void OnStopTimer();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetTextInfo(const QString& address, const kalvren::core::api::CurrencyUnit& unit);
    // Shows the address's QR symbol; a text that cannot be encoded leaves the label empty.
    void CreateQrImage(const QString& text);

    std::unique_ptr<Ui::CurDepositeWidget> m_ui;
    QString m_address;
    kalvren::core::api::CurrencyUnit m_unit;
    QTimer* m_copyTimer;
};
