// Stand-ins for the window pieces that other modules provide: the text
// windows. Each is made by one creation function in
// mainwindow_pending.cpp; when the real control arrives, its alias and its
// creation function are replaced and nothing else changes.
#pragma once
#include <QWidget>

namespace vek {

using TTextDisplayForm = QWidget;    // a lyric/video window

}  // namespace vek
