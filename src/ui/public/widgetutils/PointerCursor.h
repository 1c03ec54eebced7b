#pragma once

#include <Qt>

namespace kalvren::utils {

// Makes `shape` the application-wide override cursor. An override already set is replaced,
// never stacked, so that pointer feedback on every enter and leave keeps one override only.
// GUI thread only.
void SetOverrideCursor(Qt::CursorShape shape);

} // namespace kalvren::utils
