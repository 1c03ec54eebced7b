#pragma once

#include <QString>

// Where this build's trees are: the tests read their data files and start their peer scripts
// from the source tree, and write their screenshots into the build tree. Only this module's
// object knows the two paths, so every other test object is the same in any checkout and build
// folder, and the compiler cache serves it to all of them.
namespace kalvren::test {

// `relative` (a path such as "testpeers/ganache.js") under the source tree's root.
QString SourcePath(const QString& relative);

// `relative` under the build folder's root.
QString BuildPath(const QString& relative);

} // namespace kalvren::test
