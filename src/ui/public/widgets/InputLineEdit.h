#pragma once

#include <QLineEdit>
#include <QRegularExpression>
#include <QVector>

namespace kalvren::widgets {

// A line edit that refuses every edit by the user that would make its text invalid: the text
// falls back to the last one that passed, with the cursor kept. In the decimal mode a text
// passes when it is a number of at most the set integral and fractional digits, with ','
// read as '.'; in the pattern mode when one of the expressions matches it (unanchored, so
// the expressions decide whether they must cover the whole text). Texts set by the program
// are not checked. A text longer than the field shows from its start once the user leaves it.
class InputLineEdit : public QLineEdit {
    Q_OBJECT

public:
    enum ContentType : int { Decimal = 0, Pattern = 1 };

    explicit InputLineEdit(QWidget* parent = nullptr);

    // Each setter empties the field. The setters other than the two-argument
    // `SetContentType` rebuild the expressions: the decimal pattern, or "\w" in pattern mode.
    void SetContentType(ContentType type);
    void SetContentType(ContentType type, const QVector<QRegularExpression>& expressions);
    void SetNumberIntegralDigits(int digits);
    void SetNumberFractionalDigits(int digits);
    void ResetText();

    const QVector<QRegularExpression>& GetExpressions() const { return m_expressions; }

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void SetupRegExp(bool rebuild);
    void OnTextEdited(const QString& text);
    // Shows `text` with the cursor where it was, moved by `shift`.
    void ShowKeepingCursor(const QString& text, int shift);

    ContentType m_contentType = Decimal;
    int m_integralDigits = 0;
    int m_fractionalDigits = 0;
    QVector<QRegularExpression> m_expressions;
    QString m_lastValidText;
};

} // namespace kalvren::widgets
