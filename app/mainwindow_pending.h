// Stand-ins for the window pieces that other modules provide: the owner-drawn
// song list and the text windows. Each is made by one creation function in
// mainwindow_pending.cpp; when the real control arrives, its alias and its
// creation function are replaced and nothing else changes.
#pragma once
#include <QListWidget>
#include <QWidget>

#include "app/textwindows.h"

namespace vek {

using TVekListBox = QListWidget;     // the owner-drawn song list

}  // namespace vek
