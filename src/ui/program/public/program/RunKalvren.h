#pragma once

#include "program/Kalvren.h"

class QApplication;

namespace kalvren {

// The steps of the program's entry before the QApplication exists: the high-resolution
// attributes and the style sheets' propagation.
void SetApplicationAttributes();

// The rest of the program's entry, once `app` exists. First the run's owner of the process-wide
// stores (ProcessStores), made before everything else and gone after it; then the organisation
// and application names ("Travoske", "Ridad", which choose the data folder), the window icon,
// the fonts and the data folder's single-instance lock. With the lock held it runs one
// application object around QApplication::exec and returns exec's result; the lock is let go
// after the object is gone. SIGINT, SIGTERM and SIGHUP, from before the lock is taken until the
// run returns, stop it as the main window's close does, asking nothing (Kalvren::Stop): the
// swaps pause, exec returns 0 and the stores close on the way out; one during that teardown is
// ignored. When another copy of the program runs on the same data folder it
// says so on standard error (and in a message box when a display is there) and returns 1
// without starting anything.
//
// Tests make their own QApplication, queue the steps that drive the screens, and call it while
// no other owner of the stores lives; each call is a run of its own that starts clean. Throws
// std::logic_error when another owner of the stores lives. GUI thread.
int RunKalvren(QApplication& app);
int RunKalvren(QApplication& app, const KalvrenSurroundings& surroundings);

} // namespace kalvren
