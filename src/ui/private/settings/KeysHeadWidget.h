#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class KeysHeadWidget;
}

// The titles above the address rows: "All assets:" and the column names. 94 pixels high.
class KeysHeadWidget : public QWidget {
    Q_OBJECT

public:
    explicit KeysHeadWidget(QWidget* parent);
    ~KeysHeadWidget() override;

private:
    std::unique_ptr<Ui::KeysHeadWidget> m_ui;
};
