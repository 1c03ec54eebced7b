#pragma once

#include <QWidget>

#include <memory>

class QTimer;

namespace Ui {
class LockScreen;
}

// The busy overlay: an opaque dark layer with a turning loader and a status line over its
// parent, which it hides whole: nothing of the page shows through it or beside its status.
// Hidden until its owner shows it; `start` and `stop` run and freeze the loader.
class LockScreen : public QWidget {
    Q_OBJECT

public:
    explicit LockScreen(QWidget* parent);
    ~LockScreen() override;

    // Shows the loader's second frame and turns it every 40 ms through frames 2 to 31.
    void start();
    // Freezes the loader at the frame it shows.
    void stop();
    void setStatus(const QString& text);
    // The dark layer, for owners that style the overlay their own way.
    QWidget* GetBackgroundWidget() const;

    // The loader frame shown (0 to 30) and the status text.
    int GetFrameIndex() const;
    QString GetStatus() const;
    bool IsTurning() const;

public slots:
    void updateTime();

private:
    std::unique_ptr<Ui::LockScreen> m_ui;
    QTimer* m_timer;
    int m_frame = 0;
};
