#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class Shadow;
}

// The dark backdrop behind a question; hidden until its owner shows it.
class Shadow : public QWidget {
public:
    explicit Shadow(QWidget* parent);
    ~Shadow() override;

private:
    std::unique_ptr<Ui::Shadow> m_ui;
};
