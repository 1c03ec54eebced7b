#include "widgets/PasswordLineEdit.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

namespace kalvren::widgets {

namespace {

QString PeepholeStyle(const char* icon)
{
    return QString("QPushButton {background-color: rgba(0, 0, 0, 0);border: none;image: url(:/res/svg/ui/%1); }")
        .arg(icon);
}

} // namespace

PasswordLineEdit::PasswordLineEdit(QWidget* parent)
    : QWidget(parent), m_lineEdit(new QLineEdit(this)), m_button(new QPushButton(this))
{
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QGridLayout(this);
    layout->setVerticalSpacing(0);
    layout->setHorizontalSpacing(5);
    layout->setContentsMargins(0, 0, 5, 0);
    layout->addWidget(m_lineEdit, 0, 0);
    layout->addWidget(m_button, 0, 1);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(1, 0);
    m_lineEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    m_button->setMinimumSize(20, 20);
    m_button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    m_button->setCheckable(true);
    connect(m_button, &QPushButton::clicked, this, &PasswordLineEdit::OnPasswordPeepholeClicked);
    OnPasswordPeepholeClicked(false);
}

QLineEdit* PasswordLineEdit::GetLineEditMutable()
{
    return m_lineEdit;
}

QString PasswordLineEdit::GetText() const
{
    return m_lineEdit->text();
}

void PasswordLineEdit::SetText(const QString& text)
{
    m_lineEdit->setText(text);
}

void PasswordLineEdit::Clear()
{
    m_lineEdit->clear();
}

void PasswordLineEdit::SetFocus()
{
    m_lineEdit->setFocus(Qt::OtherFocusReason);
}

void PasswordLineEdit::ShowPassword(bool show)
{
    m_button->setChecked(show);
    OnPasswordPeepholeClicked(show);
}

void PasswordLineEdit::OnPasswordPeepholeClicked(bool show)
{
    m_lineEdit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    m_button->setStyleSheet(PeepholeStyle(show ? "peephole-show.svg" : "peephole-hide.svg"));
    SetFocus();
}

} // namespace kalvren::widgets
