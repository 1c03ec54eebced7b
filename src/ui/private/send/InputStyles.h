#pragma once

#include <QLineEdit>

// The looks and digit counts the send dialog's fields share.
namespace kalvren::widgets::send {

// Coin amounts are shown with this many fractional digits (their tooltips with all the
// unit's); dollar amounts are shown and typed in cents (utils::kCentPlaces).
inline constexpr int kCoinDigits = 8;

inline const char* const kNormalInputStyle
    = "font-family: \"Roboto Mono\";font-weight: 400;font-size: 12px;color: #FFFFFF;"
      "background-color: rgba(0, 0, 0, 0);border-top: 1px solid rgba(0, 0, 0, 0);"
      "border-left: 1px solid rgba(0, 0, 0, 0);border-right: 1px solid rgba(0, 0, 0, 0);"
      "border-bottom: 1px dashed #9B9B9B;";
inline const char* const kErrorInputStyle
    = "font-family: \"Roboto Mono\";font-weight: 400;font-size: 12px;color: #FFFFFF;"
      "background-color: rgba(0, 0, 0, 0);border-top: 1px solid rgba(255, 0, 0, 150);"
      "border-left: 1px solid rgba(255, 0, 0, 150);border-right: 1px solid rgba(255, 0, 0, 150);"
      "border-bottom: 1px solid rgba(255, 0, 0, 150);";

// Takes a field's error mark off once its text changes: the user is correcting it, and the
// next check marks it again if it is still wrong.
inline void ClearErrorMark(QLineEdit& field)
{
    if (field.styleSheet() == QLatin1String(kErrorInputStyle))
        field.setStyleSheet(kNormalInputStyle);
}

} // namespace kalvren::widgets::send
