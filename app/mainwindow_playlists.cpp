// The window's side of the song list: adding, dropping, removing and
// clearing songs, playlist files with their name prompt, and building a
// playlist from a folder or a USB stick.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "app/id3lyrics.h"
#include "app/i18n_qt.h"
#include "app/mainwindow.h"
#include "app/playlists.h"
#include "app/popup.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/text.h"

namespace vek {

namespace {

// A playlist of 20,000 songs is about 2 MB; anything far larger is not one.
constexpr qint64 kMaxPlaylistBytes = 64ll << 20;

// Strings here are UTF-8, which fromStdString decodes. A path that goes back to the file system
// takes FileName below instead.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Turns a stored path back into Qt's form with decodeName, the inverse of the encodeName used
// wherever a path comes in from a dialog or a drop.
QString FileName(const std::string& path) { return QFile::decodeName(path.c_str()); }

// Only an explicit Yes counts as consent; another answer leaves the existing file alone.
bool ConfirmReplacePlaylist() {
  return ShowDialog("vek-player", Tr("La playlist esiste già. Vuoi sostituirla?"), mtConfirmation,
                    {mbYes, mbNo}) == mrYes;
}

// The hourglass for the length of a scope, restored however it ends.
struct TWaitCursor {
  // Qt keeps override cursors on a stack, so each push here needs exactly one pop, which the
  // destructor gives on a normal end, an early return or an exception.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  // A copy would pop the cursor stack a second time for a single push, so copying is ruled out.
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The folder scan leaves out MP3 files the lyric reader finds nothing in.
bool Mp3HasLyrics(const std::string& path) { return !LoadId3Lyrics(path).empty(); }

// Paths are kept as bytes in the file system's encoding, so encodeName is used rather than a plain
// UTF-8 conversion.
std::vector<std::string> ToPaths(const QStringList& files) {
  std::vector<std::string> out;
  out.reserve(size_t(files.size()));
  for (const QString& f : files) out.push_back(QFile::encodeName(f).toStdString());
  return out;
}

}  // namespace

// ---- the list ------------------------------------------------------------------

bool TFMain::AddToPlaylist(const std::string& path) {
  TSongListAdder adder(FSongPaths);
  return adder.Add(path);
}

void TFMain::SortPlaylist() { SortSongPaths(FSongPaths); }

// Rebuilds the box from FSongPaths in the same order, so that row i is always FSongPaths[i];
// SelectedRow's users and the remove button index the list by row and depend on this. A song whose
// file is gone stays in the list and is only marked as not found.
void TFMain::RefreshPlaylistBox(const std::string& selectPath) {
  lbPlaylist->BeginUpdate();
  lbPlaylist->Clear();
  for (const std::string& p : FSongPaths)
    lbPlaylist->AddItem(Q(ExtractFileName(p) + (FileExists(p) ? "" : Tr(" (non trovato)"))));
  lbPlaylist->EndUpdate();
  // The first path equal to selectPath, ignoring ASCII case, is selected. With no match the choice
  // falls to row 0, and to -1 when the list is empty: for three songs and an empty selectPath the
  // loop finds nothing and row 0 is taken.
  int select = -1;
  for (size_t i = 0; i < FSongPaths.size() && select < 0; ++i)
    if (SameTextAscii(FSongPaths[i], selectPath)) select = int(i);
  if (select < 0 && !FSongPaths.empty()) select = 0;
  lbPlaylist->SetItemIndex(select);
}

// The common end of every change to FSongPaths except clearing. The order matters: sorting comes
// first because the rows mirror the list, and SelectionChanged comes after the refresh because it
// reads the row the refresh has selected. The -1 makes prefetching start at row 0.
void TFMain::AfterListChange(const std::string& selectPath, bool sort) {
  if (sort) SortPlaylist();
  RefreshPlaylistBox(selectPath);
  SelectionChanged();
  PrefetchFollowing(-1);
}

void TFMain::ClearPlaylistName() { FPlaylistFile.clear(); }

// The engine is never stopped inside its own Play: a song being prepared
// is stopped, as by the Stop button, once Play has returned.
void TFMain::StopMidiEngineOrDefer() {
  // When the stop is put off, FEngineSong is left as it is too, since the engine is still busy
  // with that song.
  if (DeferWhilePreparing(FStopAfterPreparation)) return;
  if (FMidi) FMidi->Stop();
  FEngineSong.clear();
}

// Takes the window back to its state without songs: playback stopped, list, name and active song
// emptied, captions reset. It neither asks nor saves the active profile, so a caller that wants
// these kept must do it first, as BuildPlaylistFromFolder does.
void TFMain::ClearPlaylist() {
  tmrPlayback->stop();
  StopMidiEngineOrDefer();
  // A media song would otherwise play on with its controls disabled.
  if (FMediaPlaying) StopMedia();
  btnPause->setEnabled(false);
  btnPause->setText(Q(Tr("Pausa")));
  btnStop->setEnabled(false);
  btnRemoveFromPlaylist->setEnabled(false);
  // Must come before FActiveSong is cleared, while the song that the pending change belongs to is
  // still known.
  KeepPendingMuteChange();
  FSongPaths.clear();
  FPlaylistFile.clear();
  FActiveSong.clear();
  lbPlaylist->Clear();
  ResetPlaybackCaptions();
  // The default options also serve as the profile shown when no song is active; the style is set
  // to 0 first so that the style box returns to its first entry.
  FSettings.Options.MidiStyle = 0;
  ApplyProfileToUI(FSettings);
  SetSelectedTitle(Tr("Nessun brano selezionato"));
  lblSelectedSubtitle->setText(Q(Tr("Scegli o trascina un file per iniziare")));
  lblFormatValue->setText(QStringLiteral("—"));
  lblPlaylistSubtitle->setText(Q(Tr("Ascolto al volo · puoi salvare i brani in una playlist")));
}

// ---- playlist files -----------------------------------------------------------

bool TFMain::EnsurePlaylistName() {
  // A list that already has a file is saved there again without a question, so the prompt and the
  // replace confirmation appear only for an unnamed list.
  if (!FPlaylistFile.empty()) return true;
  std::string typed;
  if (!InputDialog(Tr("Salva playlist"), Tr("Nome della playlist:"), typed)) return false;
  const std::string name = PlaylistNameFromInput(typed);
  if (HasInvalidNameChars(name)) {
    ShowDialog("vek-player", Tr("Il nome contiene caratteri non validi."), mtWarning, {mbOK});
    return false;
  }
  if (name.empty()) {
    ShowDialog("vek-player", Tr("Inserisci un nome per la playlist."), mtWarning, {mbOK});
    return false;
  }
  const std::string file = PlaylistFileFor(DefaultMusicFolder(), name);
  if (FileExists(file) && !ConfirmReplacePlaylist()) return false;
  // Set only after the name has passed each check and a replacement has been agreed to. On a
  // cancelled or refused prompt the list stays unnamed, and the next save asks again.
  FPlaylistFile = file;
  return true;
}

// The file is replaced in one step (written beside it, then renamed): a
// failed write leaves the stored playlist as it was.
bool TFMain::SavePlaylist() {
  if (!EnsurePlaylistName()) {
    lblPlaylistSubtitle->setText(Q(Tr("Nuova playlist · modifiche non salvate")));
    return false;
  }
  const std::string text = FormatPlaylist(FSongPaths);
  QSaveFile file(FileName(FPlaylistFile));
  // The explicit flush matters: commit() does not notice a buffered write
  // that failed (disk full) and would put a cut file in place.
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
                       file.flush() && file.commit();
  if (!written) {
    const std::string why = file.errorString().toStdString();
    // The reason is captured by value because the status line keeps this function and runs it
    // again later to rebuild the text in another language, when the file object no longer exists.
    SetStatusComposed([why] { return Tr("Impossibile salvare la playlist: ") + why; });
    return false;
  }
  lblPlaylistSubtitle->setText(Q(ExtractFileName(FPlaylistFile)));
  return true;
}

// Nothing in the window changes until the file has been checked, read and parsed, so the failures
// reported here leave the current list and its name in place.
bool TFMain::LoadPlaylist(const std::string& file) {
  if (!IsPlaylistFileName(file)) {
    SetStatus(Tr("La playlist non è compatibile con questo sistema"));
    return false;
  }
  QFile f(FileName(file));
  const auto unreadable = [this](const std::string& why) {
    SetStatusComposed([why] { return Tr("Impossibile leggere la playlist: ") + why; });
    return false;
  };
  if (!f.open(QIODevice::ReadOnly)) return unreadable(f.errorString().toStdString());
  // The size is tested before readAll so that a huge file is never pulled into memory. The limit
  // is 64 << 20, or 67,108,864 bytes; a file of exactly that size is still read.
  if (f.size() > kMaxPlaylistBytes) return unreadable(std::strerror(EFBIG));
  const QByteArray bytes = f.readAll();
  // readAll reports a failure only through error(); without this test a partly read file would be
  // taken for a shorter playlist.
  if (f.error() != QFileDevice::NoError) return unreadable(f.errorString().toStdString());
  const std::string full = AbsoluteSongPath(file);
  TPlaylistContent content =
      ParsePlaylist(std::string_view(bytes.constData(), size_t(bytes.size())), full);
  // Only Paths is moved out; content.Invalid stays valid and is read below.
  FSongPaths = std::move(content.Paths);
  FPlaylistFile = full;
  AfterListChange("", true);
  lblPlaylistSubtitle->setText(Q(ExtractFileName(full)));
  // The status is set after AfterListChange because SelectionChanged may write its own hint there
  // while another song is playing. Both numbers are copied into the status functions, so a later
  // recomposition still shows the values from this load.
  const int invalid = content.Invalid, count = int(FSongPaths.size());
  if (invalid > 0)
    SetStatusComposed([invalid] {
      return FormatCount(invalid, Tr("Playlist caricata; ignorata %d riga non valida"),
                         Tr("Playlist caricata; ignorate %d righe non valide"));
    });
  else
    SetStatusComposed([count] {
      return FormatCount(count, Tr("Playlist caricata · %d brano"),
                         Tr("Playlist caricata · %d brani"));
    });
  return true;
}

// Tells the caller whether it may replace the list. True at once for a named or empty list;
// otherwise Yes gives true only if the save succeeds, No gives true, and Cancel gives false. A
// failed or abandoned save therefore also stops the caller's action.
bool TFMain::AskSaveShownTracks() {
  if (!FPlaylistFile.empty() || FSongPaths.empty()) return true;
  const int answer =
      ShowDialog("vek-player", Tr("Vuoi salvare in una playlist i brani visualizzati?"),
                 mtConfirmation, {mbYes, mbNo, mbCancel});
  if (answer == mrYes) return SavePlaylist();
  return answer == mrNo;
}

// ---- folder scan ------------------------------------------------------------------

void TFMain::ScanMusicFolder(const std::string& folder, int& added) {
  // Both totals are added to, not set, so the caller must zero them before the first scan.
  TSongListAdder adder(FSongPaths);
  TScanResult result;
  // The vek:: prefix selects the free function; the bare name would find this member first.
  vek::ScanMusicFolder(AbsoluteSongPath(folder), adder, Mp3HasLyrics, result);
  added += result.Added;
  FSkippedMp3 += result.SkippedMp3;
}

void TFMain::btnNewPlaylistClick() {
  // Built here rather than through QFileDialog's static call, which gives no
  // hold on the dialog's views: their dates follow the interface language.
  QFileDialog dialog(this, Q(Tr("Scegli una cartella o una chiavetta USB")),
                     FileName(DefaultMusicFolder()));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  FormatInDefaultLocale(&dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString folder = dialog.selectedFiles().front();
  if (folder.isEmpty()) return;
  BuildPlaylistFromFolder(QFile::encodeName(folder).toStdString());
}

// Both questions, saving the shown songs and replacing an existing file, come before anything is
// cleared, so declining either one leaves the list untouched.
void TFMain::BuildPlaylistFromFolder(const std::string& folder) {
  if (!AskSaveShownTracks()) return;
  const std::string name = ReplaceInvalidNameChars(PlaylistNameForFolder(folder));
  const std::string file = PlaylistFileFor(DefaultMusicFolder(), name);
  if (FileExists(file) && !ConfirmReplacePlaylist()) return;
  // Must precede ClearPlaylist, which empties FActiveSong and loads the default options into the
  // controls; afterwards the song's settings could no longer be saved.
  SaveActiveTrackProfile();
  ClearPlaylist();
  int added = 0;
  {
    // The inner block ends the wait cursor as soon as the scan is over, before the results are
    // shown.
    TWaitCursor wait;
    SetStatus(Tr("Ricerca dei brani in corso..."));
    // The scan runs on this thread, so pending events are handled now to let the status text be
    // painted before it starts.
    QCoreApplication::processEvents();
    FSkippedMp3 = 0;
    ScanMusicFolder(folder, added);
  }
  // The old list is already gone here: a folder without playable songs leaves the window empty and
  // unnamed.
  if (added == 0) {
    SetStatus(Tr("Nessun brano riproducibile trovato in questo percorso"));
    return;
  }
  AfterListChange("", true);
  // Set after ClearPlaylist, which empties it, and before SavePlaylist, which then finds a name
  // and does not prompt.
  FPlaylistFile = file;
  if (!SavePlaylist()) return;
  SetStatusComposed([added, name = ExtractFileName(file), skipped = FSkippedMp3] {
    std::string status = FormatCount(added, Tr("Playlist creata · %d brano · "),
                                     Tr("Playlist creata · %d brani · ")) +
                         name;
    if (skipped > 0)
      status += FormatCount(skipped, Tr(" · %d MP3 senza testo escluso"),
                            Tr(" · %d MP3 senza testo esclusi"));
    return status;
  });
}

// ---- buttons, dialogs and drops --------------------------------------------------

void TFMain::btnOpenPlaylistClick() {
  QFileDialog* dialog = OpenPlaylistDialog();
  dialog->setDirectory(FileName(DefaultMusicFolder()));
  if (dialog->exec() != QDialog::Accepted) return;
  const QStringList files = dialog->selectedFiles();
  if (!files.isEmpty()) OpenPlaylistFile(QFile::encodeName(files.first()).toStdString());
}

// The active song's profile is saved while FActiveSong still refers to it, because loading changes
// the list and the selection.
void TFMain::OpenPlaylistFile(const std::string& file) {
  if (!AskSaveShownTracks()) return;
  SaveActiveTrackProfile();
  LoadPlaylist(file);
}

void TFMain::btnSavePlaylistClick() {
  if (SavePlaylist())
    SetStatusComposed(
        [name = ExtractFileName(FPlaylistFile)] { return Tr("Playlist salvata · ") + name; });
}

void TFMain::btnChooseFilesClick() {
  QFileDialog* dialog = MediaDialog();
  // Never the process's current folder: the songs are where the last ones
  // came from, else in the music folder.
  const std::string start = !FLastAddFolder.empty() && DirectoryExists(FLastAddFolder)
                                ? FLastAddFolder
                                : DefaultMusicFolder();
  dialog->setDirectory(FileName(start));
  if (dialog->exec() != QDialog::Accepted) return;
  AddFilesToPlaylist(ToPaths(dialog->selectedFiles()));
}

void TFMain::btnAddToPlaylistClick() { btnChooseFilesClick(); }

void TFMain::FormDropFiles(const std::vector<std::string>& files) { AddFilesToPlaylist(files); }

// Chosen and dropped files both end here. A named playlist is written back to its file at once; an
// unnamed one stays in memory and is not prompted for.
void TFMain::AddFilesToPlaylist(const std::vector<std::string>& files) {
  const size_t count0 = FSongPaths.size();
  std::string keep = SelectedPath();
  TSongListAdder adder(FSongPaths);
  for (const std::string& f : files) adder.Add(f);
  // An unchanged size means that nothing was accepted, so selection, status and playlist file are
  // left alone.
  if (FSongPaths.size() == count0) return;
  // New songs are at the end until the list is sorted: with 5 songs before, FSongPaths[5] is the
  // first new one. It is kept as a path, not an index, since sorting moves it. The folder on the
  // next line is also read before the sort, from the last song added.
  if (keep.empty()) keep = FSongPaths[count0];
  FLastAddFolder = ExtractFileDir(FSongPaths.back());
  AfterListChange(keep, true);
  const int count = int(FSongPaths.size());
  if (!FPlaylistFile.empty()) {
    if (SavePlaylist())
      SetStatusComposed([count] {
        return FormatCount(count, Tr("Playlist salvata · %d brano"),
                           Tr("Playlist salvata · %d brani"));
      });
    else
      SetStatus(Tr("Modifiche mantenute in memoria · assegna un nome per salvarle"));
  } else {
    lblPlaylistSubtitle->setText(Q(Tr("Ascolto al volo · brani non salvati in playlist")));
    SetStatusComposed([count] {
      return FormatCount(count, Tr("%d brano · ascolto al volo, non salvato in playlist"),
                         Tr("%d brani · ascolto al volo, non salvati in playlist"));
    });
  }
}

void TFMain::btnRemoveFromPlaylistClick() {
  const int row = lbPlaylist->ItemIndex();
  // Row -1, for no selection, must be turned away here, as it would otherwise index outside the
  // list.
  if (row < 0 || row >= int(FSongPaths.size())) return;
  if (SameTextAscii(FSongPaths[size_t(row)], FActiveSong)) {
    tmrPlayback->stop();
    StopMidiEngineOrDefer();
    // With the tick stopped and Stop disabled a media song could not be
    // stopped any more (the selection that follows may leave it playing).
    if (FMediaPlaying) StopMedia();
    btnPause->setEnabled(false);
    btnStop->setEnabled(false);
    DropPendingMuteChange();  // made for the song that leaves the list
    // Cleared before AfterListChange, so that the selection handling does not treat the removed
    // song as still active.
    FActiveSong.clear();
  }
  FSongPaths.erase(FSongPaths.begin() + row);
  // Erasing keeps the remaining order, so no sort is needed. The empty path makes the refresh
  // select the first row, not the neighbour of the removed one.
  AfterListChange("", false);
  const int count = int(FSongPaths.size());
  if (FPlaylistFile.empty())
    SetStatusComposed([count] {
      return FormatCount(count, Tr("Brano rimosso · %d brano"), Tr("Brano rimosso · %d brani"));
    });
  else if (SavePlaylist())
    SetStatusComposed([count] {
      return FormatCount(count, Tr("Brano rimosso · %d brano nella playlist"),
                         Tr("Brano rimosso · %d brani nella playlist"));
    });
}

void TFMain::dragEnterEvent(QDragEnterEvent* e) {
  // Qt delivers the drop only if the drag was accepted here, so a drag without URLs never reaches
  // dropEvent.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TFMain::dropEvent(QDropEvent* e) {
  std::vector<std::string> files;
  // Links that are not local files, such as web addresses, are passed over.
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) files.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  e->acceptProposedAction();
  RunGuarded([this, &files] { FormDropFiles(files); });
}

}  // namespace vek
