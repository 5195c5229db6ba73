// PulseAudio outputs, reached through pactl and the sink names.
//
// At start-up the main window calls InitAudioOutputs (right after the
// interface language is set) and installs the warning handler; the options
// dialog lists the sinks and sets the chosen output; the engines call
// ResolvedAudioOutputName each time they open their audio output. All of it
// runs on the interface thread; pactl runs synchronously for at most about
// three seconds per call.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

struct TAudioOutDevice {
  uint32_t Index = 0;       // position in the list, from 0
  std::string Id;           // the sink's PulseAudio name
  std::string Name;         // the same name: the field compared and handed on
  std::string Description;  // shown to the user; the name when pactl gives none
  bool operator==(const TAudioOutDevice&) const = default;
};
using TAudioOutList = std::vector<TAudioOutDevice>;

// Runs "pactl first [second]" found on PATH, with the locale forced to C and
// LD_LIBRARY_PATH cleaned (CleanLibraryPath); standard error is merged into
// output. True when it ended within 3 seconds with exit status 0; a run that
// takes longer is killed and answers false.
bool RunPactl(const std::string& first, const std::string& second, std::string& output);

// Drops empty entries, self-mounting image folders ("/.mount_") and, when
// APPDIR is set, the folders below it, so pactl does not load a packaged
// copy's libraries.
std::string CleanLibraryPath(std::string_view value);
// The environment given to pactl, built from env (NAME=value entries).
std::vector<std::string> PactlEnvironment(const std::vector<std::string>& env);

// Parsers of "pactl list sinks" and "pactl info" output (C locale).
TAudioOutList ParseSinkList(std::string_view output);
std::string ParseDefaultSink(std::string_view output);

TAudioOutList ListAudioSinks();  // empty when pactl fails
std::string DefaultSinkName();   // empty when pactl fails or names none

// Records the default sink of start-up (two pactl runs).
void InitAudioOutputs();
bool AudioOutputsFound();
std::string StartupOutputDescription();
std::string ChosenAudioOutput();
// Empty = automatic (the sink that was the default at start-up). Re-arms the
// one-time warning.
void SetChosenAudioOutput(const std::string& name);

// The sink to use when it is present now. When it is gone, the warning is
// shown once (until the sink is found again or an output is chosen again).
bool ResolveAudioOutput(TAudioOutDevice& device);
// The sink the engines must use, or "" for the system's default output.
std::string ResolvedAudioOutputName();

// How the warning reaches the user: common/ has no widgets, so the
// application installs a handler that shows a non-modal warning (title and
// text already translated). Without a handler the warning is only traced.
using TAudioWarningHandler = std::function<void(const std::string& title, const std::string& text)>;
void SetAudioOutputWarningHandler(TAudioWarningHandler handler);

}  // namespace vek
