#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class QuotesControlWidget;
}

// The collapsed quote card of an account card: one flat "..." button. It holds no data; the
// account card shows the last price beside it. GUI thread only.
class QuotesControlWidget : public QWidget {
    Q_OBJECT

public:
    explicit QuotesControlWidget(QWidget* parent);
    ~QuotesControlWidget() override;

signals:
    // The button was clicked.
    void Clicked();

private:
    std::unique_ptr<Ui::QuotesControlWidget> m_ui;
};
