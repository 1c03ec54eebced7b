#include "informer/MessageBoxDialog.h"

#include "ui_MessageBoxDialog.h"

#include "informer/DialogTitle.h"

#include <QCloseEvent>
#include <QKeyEvent>

MessageBoxDialog::MessageBoxDialog(const QString& caption, const QString& message, const QString& okText,
                                   const QString& cancelText, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::MessageBoxDialog>())
{
    m_ui->setupUi(this);
    setModal(true);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setLabels(caption, message, okText, cancelText);
}

MessageBoxDialog::~MessageBoxDialog() = default;

void MessageBoxDialog::setLabels(const QString& caption, const QString& message, const QString& okText,
                                 const QString& cancelText)
{
    // The dialog is reused for every question: an answer belongs to the question it was given to.
    m_ok = false;
    m_answered = false;
    m_ui->labelCaption->setText(caption);
    setWindowTitle(kalvren::utils::DialogTitle(parentWidget(), caption));
    m_ui->labelMessage->setText(message);
    m_ui->btnGreen->setText(okText);
    m_ui->btnRed->setText(cancelText);
    m_ui->btnGreen->setVisible(!okText.isEmpty());
    m_ui->btnRed->setVisible(!cancelText.isEmpty());
}

bool MessageBoxDialog::isOk() const
{
    return m_answered && m_ok;
}

void MessageBoxDialog::on_btnGreen_clicked()
{
    Answer(true);
}

void MessageBoxDialog::on_btnRed_clicked()
{
    Answer(false);
}

void MessageBoxDialog::Answer(bool ok)
{
    m_ok = ok;
    m_answered = true;
    close();
}

void MessageBoxDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void MessageBoxDialog::closeEvent(QCloseEvent* event)
{
    if (m_answered)
        event->accept();
    else
        event->ignore();
}
