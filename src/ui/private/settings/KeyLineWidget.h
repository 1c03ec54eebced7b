#pragma once

#include "currency/CurrencyUnit.h"

#include <QString>
#include <QWidget>

#include <memory>

class Informer;
namespace Ui {
class KeyLineWidget;
}

// One row of the address list: the currency's icon, name and code, a QR icon and the address;
// 40 pixels high, on a darker background when `shaded`. A mouse release anywhere on the row
// copies the address to the clipboard and says so; a press on the QR icon opens the deposit
// dialog of the address over the window's busy overlay and returns when it is closed. Over the
// row the pointer is a pointing hand.
//
// GUI thread only; `channel` must outlive the row.
class KeyLineWidget : public QWidget {
    Q_OBJECT

public:
    KeyLineWidget(const QString& address, const kalvren::core::api::CurrencyUnit& unit, bool shaded,
        const Informer* channel, QWidget* parent);
    ~KeyLineWidget() override;

    const QString& Address() const { return m_address; }
    bool IsShaded() const { return m_shaded; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void OpenDepositDialog();

    std::unique_ptr<Ui::KeyLineWidget> m_ui;
    QString m_address;
    kalvren::core::api::CurrencyUnit m_unit;
    bool m_shaded;
    const Informer* m_channel;
};
