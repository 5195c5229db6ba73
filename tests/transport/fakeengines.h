// Stand-ins of the window's two engine interfaces for the transport's state
// machine: they remember what the window asked and answer what a test says.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/transportengines.h"
#include "common/files.h"

namespace vektest {

// Two in-memory engines that let a test drive the window's transport without sound or a clock. The
// test sets the result flags and the values to report; calls from the window are logged in
// counters and vectors, and a few state fields change with them. Neither engine advances its
// position by itself: it moves through calls or when a test writes it. A hook in MIDI Play and in
// media Open runs code in the middle of the call, which is how presses arriving during preparation
// are simulated.
class FakeMidiEngine : public vek::TMidiEngine {
 public:
  // What a test sets.
  bool PlayOk = true, SeekOk = true, PauseOk = true, ResumeOk = true;
  std::string Error = "errore del motore";
  int32_t Total = 96000, Resolution = 480;
  double Tempo = 120.0;
  bool Doubling = false, DryActive = true, IrActive = true;
  std::string Report, Processed, Export = "brano_elaborato.mid";
  // The folder of the song last prepared: the engine keeps it with its copy.
  std::string ExportDir;
  // Runs inside Play while Preparing() answers true (the progress handler).
  std::function<void()> DuringPlay;

  // What the window did.
  struct PlayCall {
    std::string Song, SoundFont;
    int Transpose = 0;
    // A copy of Configured taken after DuringPlay has run, so later Configure calls do not alter a
    // logged play.
    vek::TMidiPlaySettings Settings;
  };
  std::vector<PlayCall> Plays;
  std::vector<int32_t> Seeks;
  struct Job {
    std::string Song;
    bool Append = false;
  };
  std::vector<Job> Jobs;
  int Stops = 0, Pauses = 0;
  std::vector<int32_t> Resumes;  // the tick each Resume went on from
  std::vector<std::string> IrFiles;
  std::vector<int> Kits;
  int DspUpdates = 0;
  vek::TMidiPlaySettings Configured;

  // The engine's state.
  bool Playing = false, Paused = false, InPlay = false;
  int32_t Tick = 0;

  void Configure(const vek::TMidiPlaySettings& s) override { Configured = s; }
  void SetStartPaused(bool paused) override { Configured.StartPaused = paused; }
  bool Play(const std::string& song, const std::string& sf, int transpose, bool, bool) override {
    // Counts in Stops too, so one Play adds one there even when nothing was playing.
    Stop();
    InPlay = true;
    if (DuringPlay) DuringPlay();
    InPlay = false;
    // Logged before PlayOk is tested: a refused Play still appears in Plays, and the engine stays
    // stopped.
    Plays.push_back({song, sf, transpose, Configured});
    ExportDir = vek::ExtractFileDir(song);
    if (!PlayOk) return false;
    // Read after the hook, so a SetStartPaused made during preparation decides whether this play
    // starts paused.
    Paused = Configured.StartPaused;
    Playing = !Paused;
    // StartTick is only logged, not applied: with StartTick 5000 the tick stays 0 until Seek(5000)
    // succeeds.
    Tick = 0;
    return true;
  }
  void Stop() override {
    ++Stops;
    Playing = Paused = false;
    Tick = 0;
  }
  bool Pause() override {
    // Counts refused calls as well, unlike Resumes, which grows only on success.
    ++Pauses;
    if (!PauseOk || !Playing) return false;
    Playing = false;
    Paused = true;
    return true;
  }
  bool Resume() override {
    if (!ResumeOk || !Paused) return false;
    Resumes.push_back(Tick);
    Paused = false;
    Playing = true;
    return true;
  }
  bool Seek(int32_t tick) override {
    // The request is logged even when SeekOk is false; Tick then keeps its old value. There is no
    // clamping to Total.
    Seeks.push_back(tick);
    if (!SeekOk) return false;
    Tick = tick;
    return true;
  }
  bool IsPlaying() const override { return Playing; }
  bool IsPaused() const override { return Paused; }
  int32_t CurrentTick() const override { return Tick; }
  // Zero while stopped, so Total shows only once a song is playing or paused.
  int32_t TotalTicks() const override { return Playing || Paused ? Total : 0; }
  int32_t Division() const override { return Playing || Paused ? Resolution : 0; }
  double Bpm() const override { return Tempo; }
  void SetDspOptions(const vek::TDspOptions&) override { ++DspUpdates; }
  void SetDrumKit(int program) override { Kits.push_back(program); }
  void SetIrFile(const std::string& path) override { IrFiles.push_back(path); }
  void QueueBalanceJob(const std::string& song, const std::string&, int,
                       const vek::TMidiFixOptions&, bool append) override {
    Jobs.push_back({song, append});
  }
  std::string DoublingReport() const override { return Report; }
  std::string LastError() const override { return Error; }
  bool DoublingActive() const override { return Doubling; }
  bool DryDrumsActive() const override { return DryActive; }
  bool IrReverbActive() const override { return IrActive; }
  bool Preparing() const override { return InPlay; }
  std::string LastProcessedPath() const override { return Processed; }
  std::string ExportName() const override { return Export; }
  std::string ExportFolder() const override { return ExportDir; }
};

class FakeMediaEngine : public vek::TMediaEngine {
 public:
  bool OpenOk = true, PlayOk = true;
  double Duration = 180.0, Position = 0.0;
  vek::TGstEvent NextEvent = vek::geNone;
  std::string Error = "errore del lettore";
  std::vector<std::string> Opened;
  std::vector<int> SemitoneCalls;
  std::vector<double> SeekCalls;
  std::vector<double> PlayedFrom;  // the position each Play went on from
  int Pauses = 0;
  // Runs inside Open while Opening() answers true (the preroll wait).
  std::function<void()> DuringOpen;
  bool Open_ = false, Playing = false, InOpen = false;

  bool Open(const std::string& path) override {
    Close();
    Opened.push_back(path);
    // Reset before the hook, so a seek made inside DuringOpen survives and the next successful
    // Play starts there.
    Position = 0;
    InOpen = true;
    if (DuringOpen) DuringOpen();
    InOpen = false;
    // Set only after the hook: during it IsOpen() is false and Play() refuses. OpenOk is read
    // here, so the hook can still change the outcome.
    Open_ = OpenOk;
    return OpenOk;
  }
  bool Opening() const override { return InOpen; }
  void Close() override { Open_ = Playing = false; }
  bool IsOpen() const override { return Open_; }
  bool IsPlaying() const override { return Playing; }
  bool Play() override {
    if (!PlayOk || !Open_) return false;
    PlayedFrom.push_back(Position);
    Playing = true;
    return true;
  }
  bool Pause() override {
    // Unlike the MIDI fake, pausing an open song that is not playing succeeds.
    ++Pauses;
    Playing = false;
    return Open_;
  }
  bool SeekSeconds(double s) override {
    SeekCalls.push_back(s);
    // Stored even when the result is false because nothing is open yet.
    Position = s;
    return Open_;
  }
  double PositionSeconds() const override { return Position; }
  double DurationSeconds() const override { return Duration; }
  bool SetSemitones(int n) override {
    SemitoneCalls.push_back(n);
    return Open_;
  }
  bool GrabVideoFrame(QImage&) override { return false; }
  // Hands the event over once; later polls give geNone until a test sets another.
  vek::TGstEvent PollBus() override { return std::exchange(NextEvent, vek::geNone); }
  std::string LastError() const override { return Error; }
};

}  // namespace vektest
