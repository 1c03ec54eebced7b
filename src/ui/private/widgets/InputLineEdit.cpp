#include "widgets/InputLineEdit.h"

#include <algorithm>

namespace kalvren::widgets {

InputLineEdit::InputLineEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, &InputLineEdit::OnTextEdited);
    SetupRegExp(true);
    setText(m_lastValidText);
}

void InputLineEdit::SetContentType(ContentType type)
{
    m_contentType = type;
    SetupRegExp(true);
    ResetText();
}

void InputLineEdit::SetContentType(ContentType type, const QVector<QRegularExpression>& expressions)
{
    m_contentType = type;
    m_expressions = expressions;
    ResetText();
}

void InputLineEdit::SetNumberIntegralDigits(int digits)
{
    m_integralDigits = std::max(digits, 0);
    SetupRegExp(true);
    ResetText();
}

void InputLineEdit::SetNumberFractionalDigits(int digits)
{
    m_fractionalDigits = std::max(digits, 0);
    SetupRegExp(true);
    ResetText();
}

void InputLineEdit::ResetText()
{
    m_lastValidText.clear();
    setText(m_lastValidText);
}

void InputLineEdit::SetupRegExp(bool rebuild)
{
    if (!rebuild)
        return;
    m_expressions.clear();
    QString pattern = "\\w";
    if (m_contentType == Decimal) {
        const bool point = m_integralDigits > 0 || m_fractionalDigits > 0;
        pattern = QString("^(\\d{%1,%2})(%3|%3\\d{%4,%5})?$")
                      .arg(m_integralDigits > 0 ? 1 : 0)
                      .arg(m_integralDigits)
                      .arg(point ? "\\." : "")
                      .arg(m_fractionalDigits > 0 ? 1 : 0)
                      .arg(m_fractionalDigits);
    }
    QRegularExpression expression(pattern);
    expression.optimize();
    m_expressions.append(expression);
}

void InputLineEdit::OnTextEdited(const QString& text)
{
    QString candidate = text;
    if (m_contentType == Decimal)
        candidate = candidate.replace(',', '.').trimmed();
    if (candidate.isEmpty()) {
        ResetText();
        return;
    }
    // A leading point gets a zero in front, and the cursor stays behind what was typed: the
    // next digit must land after the point, not before it.
    int shift = 0;
    if (m_contentType == Decimal && candidate.startsWith('.')) {
        candidate.prepend('0');
        shift = 1;
    }
    const bool valid = std::any_of(m_expressions.cbegin(), m_expressions.cend(),
                                   [&](const QRegularExpression& expression) { return expression.match(candidate).hasMatch(); });
    if (valid)
        m_lastValidText = candidate;
    ShowKeepingCursor(m_lastValidText, valid ? shift : 0);
}

void InputLineEdit::ShowKeepingCursor(const QString& text, int shift)
{
    const int cursor = cursorPosition();
    setText(text);
    setCursorPosition(cursor + shift);
}

void InputLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A number longer than the field shows its leading digits once the user has left it.
    setCursorPosition(0);
}

} // namespace kalvren::widgets
