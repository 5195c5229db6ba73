#include "engine/gst.h"

#include <QDateTime>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

#include "common/audioout.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/text.h"
#include "engine/gstbinding.h"

namespace vek {

namespace {

constexpr gst::ClockTime kPrerollWait = 5 * gst::kSecond;
// How long the interface waits in one go while a song opens.
constexpr gst::ClockTime kPrerollSlice = gst::kSecond / 50;
// A pipeline clock that moved more than this while the song was paused ran
// on through the pause (a paused audio clock stands still).
constexpr gst::ClockTime kClockRunLimit = gst::kSecond / 10;
constexpr int kMaxPullsPerTick = 4;
constexpr const char* kAudioFilterDesc =
    "audioconvert ! audioresample ! pitch name=vekpitch ! audioconvert";
constexpr const char* kVideoBinDesc =
    "videoconvert ! video/x-raw,format=BGRx ! appsink name=veksink max-buffers=2 drop=true "
    "sync=true";

const gst::Api& Api() { return gst::GstApi(); }

// A leading "~" stands for the home folder; relative names become absolute.
std::string ExpandFileName(const std::string& name) {
  std::string path = name;
  const char* home = std::getenv("HOME");
  if (home && *home && (path == "~" || StartsWith(path, "~/")))
    path = std::string(home) + path.substr(1);
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

// Formats the pitch factor with six decimals and a point, whatever the locale.
std::string PitchText(int semitones) {
  char buf[32];
  const double factor = std::pow(2.0, semitones / 12.0);
  auto res = std::to_chars(buf, buf + sizeof buf, factor, std::chars_format::fixed, 6);
  return std::string(buf, res.ptr);
}

std::string ErrorText(const gst::Error* err) {
  return err && err->message ? std::string(err->message) : std::string();
}

}  // namespace

uint64_t BgrxRowStride(int32_t width, int32_t height, uint64_t mappedSize) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t rows = uint64_t(height);
  uint64_t stride = uint64_t(width) * 4;
  if (mappedSize % rows == 0 && mappedSize / rows >= stride) stride = mappedSize / rows;
  // rows x stride cannot overflow: either the stride came from the size, or
  // both factors are below 2^33.
  return rows * stride <= mappedSize ? stride : 0;
}

void GstLog(const std::string& msg) {
  try {
    // Without a home folder the log goes to the private temporary folder:
    // a fixed name in the shared temporary folder may be anyone's link.
    const char* home = std::getenv("HOME");
    std::string folder = home && *home ? std::string(home) : PrivateTempFolder();
    if (folder.empty()) return;
    if (folder.back() != '/') folder += '/';
    const std::string line =
        QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString() + " " +
        msg + "\n";
    if (FILE* f = OpenLogFile(folder + "vek-gst-debug.log", true)) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  } catch (...) {
    // Logging never fails the caller.
  }
}

TGstPlayer::TGstPlayer() = default;
TGstPlayer::~TGstPlayer() { Close(); }

bool TGstPlayer::LoadLib() { return gst::LoadGst(lastError_); }

bool TGstPlayer::Open(const std::string& path) {
  if (opening_) {  // from inside the wait of another Open
    lastError_ = Tr("GStreamer non riesce ad aprire il file");
    return false;
  }
  lastError_.clear();
  GstLog("Open: " + path);
  Close();
  const std::string fullPath = ExpandFileName(path);
  if (!FileExists(fullPath)) {
    lastError_ = Tr("File non trovato: ") + path;
    GstLog("Open: file non trovato");
    return false;
  }
  if (!LoadLib()) {
    GstLog("Open: LoadLib fallita: " + lastError_);
    return false;
  }
  if (!BuildPipeline()) {
    Close();
    return false;
  }
  UseChosenOutput();

  gst::Error* err = nullptr;
  char* uri = Api().filename_to_uri(fullPath.c_str(), &err);
  if (err) Api().error_free(err);
  if (!uri) {
    lastError_ = Tr("Percorso non valido");
    GstLog("Open: percorso non valido");
    Close();
    return false;
  }
  const std::string uriText = uri;
  Api().free(uri);
  GstLog("Open: uri=" + uriText);
  Api().util_set_object_arg(pipeline_, "uri", uriText.c_str());
  bus_ = Api().element_get_bus(pipeline_);

  if (Api().element_set_state(pipeline_, gst::kStatePaused) == gst::kStateChangeFailure) {
    lastError_ = Tr("GStreamer non riesce ad aprire il file");
    GstLog("Open: set_state(PAUSED) rifiutato subito (GST_STATE_CHANGE_FAILURE)");
    Close();
    return false;
  }
  GstLog("Open: attesa preroll...");
  WaitForPreroll();
  if (std::exchange(closeAfterOpen_, false)) {
    GstLog("Open: chiuso durante l'attesa");
    Close();
    return false;
  }
  if (PollBus() == geError) {
    GstLog("Open: errore dal bus durante il preroll: " + lastError_);
    Close();
    return false;
  }
  prerollPending_ = true;
  hasAudioOutput_ = AudioSinkLinked();
  GstLog("Open: riuscito");
  return true;
}

// Up to 5 s for the preroll. With WhileOpening set the wait is cut into
// short slices and the interface runs it before and between them, so what
// was pressed before the song is ready is taken while it is still silent.
void TGstPlayer::WaitForPreroll() {
  gst::State state = gst::kStateVoidPending, pending = gst::kStateVoidPending;
  if (WhileOpening) {
    opening_ = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kPrerollWait);
    do {
      WhileOpening();
    } while (!closeAfterOpen_ &&
             Api().element_get_state(pipeline_, &state, &pending, kPrerollSlice) ==
                 gst::kStateChangeAsync &&
             std::chrono::steady_clock::now() < end);
    opening_ = false;
  } else {
    Api().element_get_state(pipeline_, &state, &pending, kPrerollWait);
  }
  GstLog("Open: dopo attesa preroll, stato=" + std::to_string(int(state)) +
         " pending=" + std::to_string(int(pending)));
}

// playbin with the pitch filter and the BGRx video branch.
bool TGstPlayer::BuildPipeline() {
  pipeline_ = Api().element_factory_make("playbin", "vekplay");
  if (!pipeline_) {
    lastError_ = Tr("GStreamer: elemento playbin non disponibile (gstreamer1.0-plugins-base)");
    GstLog("Open: playbin non creato");
    return false;
  }
  // The parser may hand back a bin beside a recoverable error; the error
  // decides. A bin that came back is handed to the pipeline at once, so
  // Close releases it whatever fails later.
  gst::Error* err = nullptr;
  audioFilter_ = Api().parse_bin_from_description(kAudioFilterDesc, 1, &err);
  if (audioFilter_) SetObjectProperty(pipeline_, "audio-filter", audioFilter_);
  if (!audioFilter_ || err) {
    GstLog("Open: filtro audio (pitch) NON creato");
    const std::string install = Tr("installare il pacchetto gstreamer1.0-plugins-bad");
    if (err) {
      lastError_ = Tr("Filtro audio non creato (plugin SoundTouch \"pitch\" non caricato; ") +
                   install + "): " + ErrorText(err);
      GstLog("Open: " + lastError_);
      Api().error_free(err);
    } else {
      lastError_ = Tr("Filtro audio pitch non disponibile (") + install + ")";
    }
    return false;
  }
  // The key is set before the preroll, so the song starts in it.
  pitchElement_ = Api().bin_get_by_name(audioFilter_, "vekpitch");
  if (pitchElement_) ApplyPitch();

  videoBin_ = Api().parse_bin_from_description(kVideoBinDesc, 1, &err);
  if (videoBin_) SetObjectProperty(pipeline_, "video-sink", videoBin_);
  if (!videoBin_ || err) {
    lastError_ = err ? Tr("Uscita video non creata: ") + ErrorText(err)
                     : Tr("Uscita video non creata");
    if (err) Api().error_free(err);
    return false;
  }
  appSink_ = Api().bin_get_by_name(videoBin_, "veksink");
  GstLog("Open: playbin, filtro audio e uscita video creati");
  return true;
}

// An object property is set through a GValue of the object's own type.
void TGstPlayer::SetObjectProperty(gst::Element* target, const char* name, gst::Element* value) {
  gst::Value v;
  Api().value_init(&v, gst::ObjectType(value));
  Api().value_set_object(&v, value);
  Api().object_set_property(target, name, &v);
  Api().value_unset(&v);
}

// A pulsesink on the chosen output; without one, or when it cannot be made,
// playbin's default output plays.
void TGstPlayer::UseChosenOutput() {
  const std::string sinkName = ResolvedAudioOutputName();
  if (sinkName.empty()) return;
  gst::Element* sink = Api().element_factory_make("pulsesink", nullptr);
  if (!sink) {
    GstLog("Open: sink audio con device non creato, uso l'uscita di sistema");
    return;
  }
  // Set as a property value, never spliced into a pipeline description.
  Api().util_set_object_arg(sink, "device", sinkName.c_str());
  SetObjectProperty(pipeline_, "audio-sink", sink);
}

bool TGstPlayer::Play() {
  const std::string error = Tr("GStreamer non riesce ad avviare la riproduzione");
  const bool clockRanOn = !playing_ && ClockRanThroughPause();
  clockAtPause_ = gst::kClockTimeNone;  // only a pause just ended counts
  if (clockRanOn && !RestartAudioOutput()) {
    lastError_ = error;
    GstLog("Play: ripartenza dell'uscita audio rifiutata");
    return false;
  }
  return SetTransportState(true, error, "Play: set_state(PLAYING) rifiutato");
}

bool TGstPlayer::Pause() {
  const bool wasPlaying = playing_;
  if (!SetTransportState(false, Tr("GStreamer non riesce a mettere in pausa"),
                         "Pause: set_state(PAUSED) rifiutato"))
    return false;
  if (wasPlaying) clockAtPause_ = ClockNow();
  return true;
}

// The pipeline to PLAYING or PAUSED; a refusal (or no pipeline) sets the
// error and writes the log line.
bool TGstPlayer::SetTransportState(bool play, const std::string& error,
                                   const char* logLine) {
  const gst::State state = play ? gst::kStatePlaying : gst::kStatePaused;
  if (pipeline_ && Api().element_set_state(pipeline_, state) != gst::kStateChangeFailure) {
    playing_ = play;
    return true;
  }
  lastError_ = error;
  GstLog(logLine);
  return false;
}

void TGstPlayer::Close() {
  // Asked from inside Open's wait: the pipeline Open is waiting on goes
  // once the wait returns, and Open answers false.
  if (opening_) {
    closeAfterOpen_ = true;
    return;
  }
  playing_ = false;
  if (bus_) Api().object_unref(bus_);
  bus_ = nullptr;
  if (pipeline_) {
    Api().element_set_state(pipeline_, gst::kStateNull);
    Api().object_unref(pipeline_);
  }
  pipeline_ = nullptr;
  hasAudioOutput_ = false;
  clockAtPause_ = gst::kClockTimeNone;
  if (pitchElement_) Api().object_unref(pitchElement_);
  pitchElement_ = nullptr;
  if (appSink_) Api().object_unref(appSink_);
  appSink_ = nullptr;
  audioFilter_ = nullptr;
  videoBin_ = nullptr;
}

bool TGstPlayer::IsOpen() const { return pipeline_ != nullptr; }
bool TGstPlayer::IsPlaying() const { return pipeline_ != nullptr && playing_; }

bool TGstPlayer::SeekSeconds(double seconds) {
  if (!(seconds > 0)) seconds = 0;  // negative and NaN
  if (pipeline_) {
    // Clamped in floating point: the conversion of an out-of-range value
    // would be undefined.
    const double ns = std::nearbyint(seconds * double(gst::kSecond));
    if (SeekNanos(ns >= 9.2e18 ? std::numeric_limits<int64_t>::max() : int64_t(ns))) return true;
  }
  lastError_ = Tr("GStreamer non riesce a riposizionare il brano");
  std::ostringstream text;
  text << seconds;
  GstLog("SeekSeconds(" + text.str() + "): rifiutato");
  return false;
}

// A flushing, accurate seek; the frame there comes from the preroll.
bool TGstPlayer::SeekNanos(int64_t ns) {
  if (!Api().element_seek_simple(pipeline_, gst::kFormatTime,
                                 gst::kSeekFlagFlush | gst::kSeekFlagAccurate, ns))
    return false;
  prerollPending_ = true;
  return true;
}

double TGstPlayer::QuerySeconds(bool duration) const {
  if (!pipeline_) return 0;
  int64_t ns = 0;
  const gst::Boolean ok =
      duration ? Api().element_query_duration(pipeline_, gst::kFormatTime, &ns)
               : Api().element_query_position(pipeline_, gst::kFormatTime, &ns);
  // An unknown value comes back as -1 (GST_CLOCK_TIME_NONE).
  if (!ok || ns < 0) return 0;
  return double(ns) / double(gst::kSecond);
}

double TGstPlayer::PositionSeconds() const { return QuerySeconds(false); }
double TGstPlayer::DurationSeconds() const { return QuerySeconds(true); }

bool TGstPlayer::SetSemitones(int n) {
  const int before = semitones_;
  semitones_ = n < -3 ? -3 : (n > 3 ? 3 : n);
  if (!pitchElement_) return false;
  ApplyPitch();
  // Paused, the pipeline already holds about a second of audio made with
  // the old factor, which would be heard first: a flushing seek to where
  // the song stands discards it.
  if (!playing_ && semitones_ != before) {
    int64_t ns = 0;
    if (!Api().element_query_position(pipeline_, gst::kFormatTime, &ns) || ns < 0) ns = 0;
    SeekNanos(ns);
  }
  return true;
}

namespace {

// A key change waiting for the pitch element's input to be idle. The
// element is not referenced: the probe lives on the pad linked to it, in
// the same bin, and runs only while that link carries the element's data.
struct PendingPitch {
  gst::Element* element;
  std::string text;
};

gst::PadProbeReturn SetPitchWhenIdle(gst::Pad*, gst::PadProbeInfo*, void* data) {
  const auto* pending = static_cast<const PendingPitch*>(data);
  Api().util_set_object_arg(pending->element, "pitch", pending->text.c_str());
  return gst::kPadProbeRemove;
}

void FreePendingPitch(void* data) { delete static_cast<PendingPitch*>(data); }

}  // namespace

// The plug-in flushes its buffered samples from the streaming thread when
// the stream ends; a key set from this thread at that moment corrupted its
// state. The key is therefore set from an idle probe on the pad that feeds
// the element: in push mode that pad is busy for as long as the element
// handles a buffer or an event, so the probe runs at once when nothing is
// passing, else from the streaming thread as soon as nothing is, and holds
// the data back while it runs. (The element's own input pad never counts as
// busy in push mode.) Probes run in the order they were added, so the last
// change wins.
void TGstPlayer::ApplyPitch() {
  const std::string text = PitchText(semitones_);
  gst::Pad* input = Api().element_get_static_pad(pitchElement_, "sink");
  gst::Pad* feeder = input ? Api().pad_get_peer(input) : nullptr;
  if (input) Api().object_unref(input);
  if (!feeder) {
    Api().util_set_object_arg(pitchElement_, "pitch", text.c_str());
    return;
  }
  Api().pad_add_probe(feeder, gst::kPadProbeTypeIdle, &SetPitchWhenIdle,
                      new PendingPitch{pitchElement_, text}, &FreePendingPitch);
  Api().object_unref(feeder);
}

// The audio sink playbin chose, with a reference of the caller's; none
// before the song prerolled.
gst::Element* TGstPlayer::AudioSink() const {
  gst::Value v;
  Api().value_init(&v, gst::kTypeObject);
  Api().object_get_property(pipeline_, "audio-sink", &v);
  auto* sink = static_cast<gst::Element*>(Api().value_dup_object(&v));
  Api().value_unset(&v);
  return sink;
}

// A song without audio leaves the sink unlinked (a chosen output's too).
bool TGstPlayer::AudioSinkLinked() const {
  gst::Element* sink = AudioSink();
  if (!sink) return false;
  gst::Pad* input = Api().element_get_static_pad(sink, "sink");
  Api().object_unref(sink);
  gst::Pad* feeder = input ? Api().pad_get_peer(input) : nullptr;
  if (input) Api().object_unref(input);
  if (feeder) Api().object_unref(feeder);
  return feeder != nullptr;
}

gst::ClockTime TGstPlayer::ClockNow() const {
  gst::Clock* clock = pipeline_ ? Api().element_get_clock(pipeline_) : nullptr;
  if (!clock) return gst::kClockTimeNone;
  const gst::ClockTime now = Api().clock_get_time(clock);
  Api().object_unref(clock);
  return now;
}

// A song with audio runs on the audio sink's clock, which stands still
// while the sink is paused. A Pause that lands before the sink's output has
// really started (a press at once after Play) leaves it running: the sound
// server's time of a stream that never played goes on through the pause.
// Resumed as it stands, the sink would place the rest of the song that far
// ahead of what it has played, and the first buffer would sound alone
// before a silence as long as the pause.
bool TGstPlayer::ClockRanThroughPause() const {
  if (!hasAudioOutput_ || clockAtPause_ == gst::kClockTimeNone) return false;
  const gst::ClockTime now = ClockNow();
  return now != gst::kClockTimeNone && now > clockAtPause_ &&
         now - clockAtPause_ > kClockRunLimit;
}

// The audio sink starts again with a new stream and a clock that agrees
// with it: back to READY it lets its stream go, and a flushing seek to
// where the song stands prerolls it again.
bool TGstPlayer::RestartAudioOutput() {
  int64_t ns = 0;
  if (!Api().element_query_position(pipeline_, gst::kFormatTime, &ns) || ns < 0) ns = 0;
  GstLog("Play: il clock e' andato avanti nella pausa, riparte l'uscita audio");
  gst::Element* sink = AudioSink();
  if (!sink) return false;
  Api().element_set_state(sink, gst::kStateReady);
  const bool paused = Api().element_set_state(sink, gst::kStatePaused) != gst::kStateChangeFailure;
  Api().object_unref(sink);
  if (!paused || !SeekNanos(ns)) return false;
  gst::State state = gst::kStateVoidPending, pending = gst::kStateVoidPending;
  Api().element_get_state(pipeline_, &state, &pending, kPrerollWait);
  return true;
}

bool TGstPlayer::GrabVideoFrame(QImage& frame) {
  if (!appSink_) return false;
  gst::Sample* sample = nullptr;
  // Pulling a sample drops the preroll buffer the sink holds (GStreamer
  // 1.20 and later), so a pending preroll frame is taken first; newer
  // samples, when playing, replace it below.
  if (prerollPending_) {
    sample = Api().app_sink_try_pull_preroll(appSink_, 0);
    if (sample) prerollPending_ = false;
  }
  for (int i = 0; i < kMaxPullsPerTick; ++i) {
    gst::Sample* next = Api().app_sink_try_pull_sample(appSink_, 0);
    if (!next) break;
    if (sample) Api().sample_unref(sample);
    sample = next;
  }
  if (!sample) return false;
  const bool copied = CopySample(sample, frame);
  Api().sample_unref(sample);
  return copied;
}

// Copies a BGRx sample row by row into an RGB32 image, whose bytes are blue,
// green, red and 255.
bool TGstPlayer::CopySample(gst::Sample* sample, QImage& frame) {
  gst::Buffer* buffer = Api().sample_get_buffer(sample);
  gst::Caps* caps = Api().sample_get_caps(sample);
  if (!buffer || !caps) return false;
  const gst::Structure* s = Api().caps_get_structure(caps, 0);
  int32_t width = 0, height = 0;
  if (!s || !Api().structure_get_int(s, "width", &width) ||
      !Api().structure_get_int(s, "height", &height) || width <= 0 || height <= 0)
    return false;
  gst::MapInfo map{};
  if (!Api().buffer_map(buffer, &map, gst::kMapRead)) return false;
  const uint64_t rowBytes = uint64_t(width) * 4;
  const uint64_t stride = BgrxRowStride(width, height, map.size);
  bool ok = stride != 0;
  if (ok) {
    frameWidth_ = width;
    frameHeight_ = height;
    if (frame.width() != width || frame.height() != height ||
        frame.format() != QImage::Format_RGB32)
      frame = QImage(width, height, QImage::Format_RGB32);
    ok = !frame.isNull();
  }
  if (ok) {
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = frame.scanLine(y);
      std::memcpy(row, map.data + uint64_t(y) * stride, size_t(rowBytes));
      for (int32_t x = 0; x < width; ++x) row[4 * x + 3] = 255;
    }
  }
  Api().buffer_unmap(buffer, &map);
  return ok;
}

TGstEvent TGstPlayer::PollBus() {
  if (!bus_) return geNone;
  // One pop with both types: a pop filtered on errors alone would discard
  // the end of stream queued before it.
  gst::Message* msg = Api().bus_pop_filtered(bus_, gst::kMessageError | gst::kMessageEos);
  if (!msg) return geNone;
  if (gst::MessageType(msg) != gst::kMessageError) {
    Api().mini_object_unref(msg);
    playing_ = false;
    return geEndOfStream;
  }
  gst::Error* err = nullptr;
  char* debug = nullptr;
  Api().message_parse_error(msg, &err, &debug);
  if (err) {
    lastError_ = "GStreamer: " + ErrorText(err);
    GstLog("PollBus ERRORE: msg=\"" + ErrorText(err) + "\" dominio=" +
           std::to_string(err->domain) + " codice=" + std::to_string(err->code) + " debug=\"" +
           (debug ? std::string(debug) : std::string()) + "\"");
    Api().error_free(err);
  } else {
    lastError_ = Tr("GStreamer: errore sconosciuto");
    GstLog("PollBus ERRORE: nessun dettaglio GError");
  }
  if (debug) Api().free(debug);
  Api().mini_object_unref(msg);
  return geError;
}

}  // namespace vek
