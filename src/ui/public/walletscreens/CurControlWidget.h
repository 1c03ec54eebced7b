#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QTimer;

namespace Ui {
class CurControlWidget;
}

// The control row of an account card in wallet mode: the QR button, the refresh button and
// the "Send" button with its arrow. The buttons show a pointing hand while the pointer is over
// them (each button's own cursor). GUI thread only.
//
// A click on the refresh button plays its animation for two seconds, frames refresh-2 to
// refresh-12 in turn every 60 ms, then shows the still icon again; a click while it plays
// leaves it running. The signal follows the animation's start on every click.
class CurControlWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kAnimationMs = 2000;
    static constexpr int kFrameMs = 60;

    explicit CurControlWidget(QWidget* parent);
    ~CurControlWidget() override;

    // The resource of the refresh animation's frame `frame` (1 to 12), and of the still icon.
    static QString RefreshFrame(int frame);
    static QString RefreshStill();

signals:
    void QrCodeButtonClicked();
    void SendButtonClicked();
    void UpdateBalanceButtonClicked();

private:
    void StartAnimation();
    void ShowNextFrame();
    void StopAnimation();

    std::unique_ptr<Ui::CurControlWidget> m_ui;
    QTimer* m_stopTimer;
    QTimer* m_frameTimer;
    int m_frame = 1;
};
