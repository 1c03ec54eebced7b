#pragma once

class QWidget;

namespace kalvren::utils {

// Holds `window`'s minimum size at its own (the one it has now) or what `content` needs (its
// minimum size hint, and the height its wrapped texts take at that width), whichever is larger, and follows the content's need as it changes: a
// resize asked of the window stops where nothing of the content is squeezed. The content sits
// in a scroll area that fills the window, for a window system that ignores the minimum (a tiling
// window manager, a script): the content keeps its size there and scrolls.
//
// GUI thread only; the watch goes with `window`, and `content` must be one of its descendants.
void KeepMinimumForContent(QWidget& window, QWidget& content);

} // namespace kalvren::utils
