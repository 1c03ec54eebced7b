#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace kalvren::widgets {

// A password field with an eye button that shows or masks what was typed; it starts masked.
// Each toggle gives the field the keyboard focus.
class PasswordLineEdit : public QWidget {
    Q_OBJECT

public:
    explicit PasswordLineEdit(QWidget* parent = nullptr);

    // The inner field, for placeholders, event filters and its signals.
    QLineEdit* GetLineEditMutable();
    QString GetText() const;
    void SetText(const QString& text);
    void Clear();
    void SetFocus();
    void ShowPassword(bool show);

    QPushButton* GetPeepholeButton() const { return m_button; }

private:
    void OnPasswordPeepholeClicked(bool show);

    QLineEdit* m_lineEdit;
    QPushButton* m_button;
};

} // namespace kalvren::widgets
