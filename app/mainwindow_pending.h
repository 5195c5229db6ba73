// Stand-ins for the window pieces that other modules provide: the owner-drawn
// song list and the text windows. Each is made by one creation function in
// mainwindow_pending.cpp; when the real control arrives, its alias and its
// creation function are replaced and nothing else changes.
#pragma once
#include <QListWidget>
#include <QWidget>

#include <initializer_list>
#include <string>
#include <string_view>

#include "app/textwindows.h"

namespace vek {

// The first file beside path with its name and one of extensions.
std::string FindCompanionFile(const std::string& path,
                              std::initializer_list<std::string_view> extensions);

using TVekListBox = QListWidget;     // the owner-drawn song list

}  // namespace vek
