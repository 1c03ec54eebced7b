#include "settings/KeysHeadWidget.h"

#include "ui_KeysHeadWidget.h"

KeysHeadWidget::KeysHeadWidget(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::KeysHeadWidget>())
{
    m_ui->setupUi(this);
}

KeysHeadWidget::~KeysHeadWidget() = default;
