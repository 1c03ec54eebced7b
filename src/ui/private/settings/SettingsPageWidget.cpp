#include "settings/SettingsPageWidget.h"

#include "ui_SettingsPageWidget.h"

#include "settings/SettingsKeysPage.h"
#include "settings/SettingsSecPage.h"

#include <QStackedWidget>

SettingsPageWidget::SettingsPageWidget(const kalvren::wallet::WalletInterface* wallet, const Informer* channel, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::SettingsPageWidget>()), m_stack(new QStackedWidget(this)),
      m_keysPage(new SettingsKeysPage(wallet, channel, this)), m_secPage(new SettingsSecPage(channel, this))
{
    m_ui->setupUi(this);
    m_ui->keysContent->setAttribute(Qt::WA_StyledBackground);
    m_ui->topLayout_1->addWidget(m_stack);
    m_stack->addWidget(m_keysPage);
    m_stack->addWidget(m_secPage);
    connect(m_ui->btnSec, &QPushButton::clicked, this, [this] { ShowPage(m_secPage); });
    connect(m_ui->btnKeys, &QPushButton::clicked, this, [this] { ShowPage(m_keysPage); });
    m_ui->btnKeys->setChecked(true);
    ShowPage(m_keysPage);
}

SettingsPageWidget::~SettingsPageWidget() = default;

void SettingsPageWidget::updateKeys()
{
    m_keysPage->updateKeys();
}

void SettingsPageWidget::ShowPage(QWidget* page)
{
    m_stack->setCurrentWidget(page);
}
