#pragma once

#include <QMetaEnum>
#include <QString>

namespace kalvren::common {

// The name of a Qt enumerator for logs and notices ("ConnectionRefusedError"); empty for a
// value the enumeration does not name.
template <typename Enum> QString EnumName(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

} // namespace kalvren::common
