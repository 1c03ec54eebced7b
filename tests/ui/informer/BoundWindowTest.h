#pragma once

#include "informer/Informer.h"
#include "support/Screenshot.h"

#include <QWidget>

// A channel of its own bound to a shown 1000 x 700 window, as the program binds its main window.
class BoundWindowTest : public kalvren::test::ScreenTest {
protected:
    void SetUp() override
    {
        window.resize(1000, 700);
        informer.Init(&window);
        window.installEventFilter(&informer);
        window.show();
    }
    void TearDown() override { informer.Deinit(); }

    QWidget window;
    Informer informer;
};
