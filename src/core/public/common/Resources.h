#pragma once

namespace kalvren {

// Makes the built-in resource bundle (":/config/...", ":/res/...") available. The bundle is
// compiled into a static library, so every program that reads it calls this first; calling
// it again does nothing.
void InitResources();

} // namespace kalvren
