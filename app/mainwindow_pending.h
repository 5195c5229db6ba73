// Stand-ins for the window pieces that other modules provide: the text
// windows. Each is made by one creation function in
// mainwindow_pending.cpp; when the real control arrives, its alias and its
// creation function are replaced and nothing else changes.
#pragma once
#include <QWidget>
#include <string>

namespace vek {

using TTextDisplayForm = QWidget;    // a lyric/video window

// Whether the ID3 reader finds lyric lines in an MP3 (the folder scan
// leaves out MP3 files without them): !LoadId3Lyrics(path).empty() once
// the reader lands; until then no MP3 counts as having lyrics.
bool Mp3HasLyrics(const std::string& path);

}  // namespace vek
