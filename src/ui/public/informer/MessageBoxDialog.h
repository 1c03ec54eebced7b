#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class MessageBoxDialog;
}

// The frameless two-button question: a caption, a message (whose links open in the browser),
// a green and a red button. Only a button closes it: Escape and close requests before an
// answer are ignored. A button whose text is empty is hidden.
class MessageBoxDialog : public QDialog {
    Q_OBJECT

public:
    MessageBoxDialog(const QString& caption, const QString& message, const QString& okText, const QString& cancelText,
                     QWidget* parent);
    ~MessageBoxDialog() override;

    // Sets the four texts for the next question and forgets the previous answer.
    void setLabels(const QString& caption, const QString& message, const QString& okText, const QString& cancelText);
    // Whether the question was answered with the green button.
    bool isOk() const;

private slots:
    void on_btnGreen_clicked();
    void on_btnRed_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Answer(bool ok);

    std::unique_ptr<Ui::MessageBoxDialog> m_ui;
    bool m_ok = false;
    bool m_answered = false;
};
