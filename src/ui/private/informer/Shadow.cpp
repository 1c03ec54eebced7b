#include "informer/Shadow.h"

#include "ui_Shadow.h"

Shadow::Shadow(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::Shadow>())
{
    m_ui->setupUi(this);
    hide();
}

Shadow::~Shadow() = default;
