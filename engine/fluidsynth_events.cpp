#include "engine/fluidsynth_events.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "common/i18n.h"

namespace vek {

namespace {

constexpr int kDrumChannel = 9;
constexpr int kGenAttenuation = 48;
constexpr int kTypeNoteOff = 0x80;
constexpr int kTypeNoteOn = 0x90;
constexpr int kTypeKeyPressure = 0xA0;
constexpr int kTypeControl = 0xB0;
constexpr int kTypeProgram = 0xC0;
constexpr int kTypeChannelPressure = 0xD0;
constexpr int kTypePitchBend = 0xE0;
constexpr int kTypeSysEx = 0xF0;
constexpr int kTypeSystemReset = 0xFF;
constexpr int kMaxComplementDoublings = 6;
constexpr int kStringsProgram = 48;
constexpr int kResetControllers = 121;

struct TDoublingRow {
  int first, last;
  TDoubleSpec spec;
  const char* name;
  bool translated;
};

// General MIDI programs counted from 0; programs not listed are never doubled.
const TDoublingRow kDoublingTable[] = {
    {16, 20, {6, 50, 1, -1, false}, "organo", true},
    {21, 21, {11, 56, 2, -1, false}, "fisarmonica", true},
    {24, 24, {2, 45, 3, 25, true}, "chitarra nylon", true},
    {25, 25, {2, 45, 3, 24, true}, "chitarra acciaio", true},
    {26, 26, {2, 45, 3, 24, true}, "chitarra jazz", true},
    {27, 27, {2, 45, 4, 25, true}, "chitarra elettrica pulita", true},
    {29, 29, {2, 40, 4, 27, true}, "chitarra overdrive", true},
    {30, 30, {2, 40, 4, 29, true}, "chitarra distorta", true},
    {40, 40, {4, 40, 5, -1, false}, "violino", true},
    {48, 51, {8, 56, 6, -1, false}, "archi", true},
    {52, 53, {2, 40, 7, 48, true}, "cori", true},
    {54, 54, {2, 40, 7, 89, true}, "cori", true},
    {56, 56, {2, 45, 13, 60, true}, "tromba", true},
    {57, 57, {2, 45, 14, 60, true}, "trombone", true},
    {60, 60, {2, 45, 15, 57, true}, "corno", true},
    {61, 61, {2, 50, 8, 62, true}, "sezione ottoni", true},
    {62, 63, {2, 50, 8, 61, true}, "synth brass", false},
    {64, 64, {2, 45, 9, 65, true}, "sax soprano", true},
    {65, 65, {2, 45, 9, 66, true}, "sax contralto", true},
    {66, 66, {2, 45, 9, 65, true}, "sax tenore", true},
    {67, 67, {2, 45, 9, 66, true}, "sax baritono", true},
    {68, 68, {2, 45, 11, 71, true}, "oboe", true},
    {69, 69, {2, 45, 11, 68, true}, "corno inglese", true},
    {70, 70, {2, 45, 11, 69, true}, "fagotto", true},
    {71, 71, {2, 45, 11, 68, true}, "clarinetto", true},
    {72, 72, {2, 40, 12, 73, true}, "ottavino", true},
    {73, 73, {2, 45, 12, 75, true}, "flauto", true},
    {74, 74, {2, 45, 12, 73, true}, "flauto dolce", true},
    {75, 75, {2, 45, 12, 73, true}, "flauto di pan", true},
    {88, 95, {10, 63, 10, -1, false}, "pad", false},
};

const TDoublingRow* FindRow(int program) {
  for (const TDoublingRow& row : kDoublingTable)
    if (program >= row.first && program <= row.last) return &row;
  return nullptr;
}

TAuxEvent AuxEvent(TAuxOp op, int ch, int a = 0, int b = 0) {
  TAuxEvent e;
  e.Op = op;
  e.Channel = int8_t(ch);
  e.A = int16_t(a);
  e.B = b;
  return e;
}

int ToShadow(TAudioContext& c, TAuxOp op, int ch, int a = 0, int b = 0) {
  return SendToAux(c, TAuxSynth::Doubling, AuxEvent(op, ch, a, b));
}

int ToDrums(TAudioContext& c, TAuxOp op, int a = 0, int b = 0) {
  return SendToAux(c, TAuxSynth::Drums, AuxEvent(op, kDrumChannel, a, b));
}

// Shorthands for the two synthesisers' calls.
struct TSynths {
  TAudioContext& c;
  const TFluidApi& api;
  void MainCc(int ch, int cc, int v) { api.fluid_synth_cc(c.Synth, ch, cc, v); }
  void ShadowCc(int ch, int cc, int v) { ToShadow(c, TAuxOp::Control, ch, cc, v); }
};

void Publish(TAudioContext& c, int ch) {
  const TChannelState& s = c.Doubling.Channels[size_t(ch)];
  const TDoubleSpec& spec = c.Doubling.DoubleSpecs[size_t(ch)];
  uint32_t word = uint32_t(s.Program + 1) & 0xFF;
  word |= (uint32_t(spec.Partner + 1) & 0xFF) << 8;
  if (spec.Complement) word |= 1u << 30;
  if (c.Doubling.Doubled[size_t(ch)]) word |= 1u << 31;
  c.DoublingView[size_t(ch)].store(word, std::memory_order_release);
}

void SendShadowRpn(TAudioContext& c, int ch, int msb, int lsb, int dataMsb, int dataLsb) {
  TSynths s{c, *c.Api};
  s.ShadowCc(ch, 101, msb);
  s.ShadowCc(ch, 100, lsb);
  s.ShadowCc(ch, 6, dataMsb);
  s.ShadowCc(ch, 38, dataLsb);
  s.ShadowCc(ch, 101, 127);
  s.ShadowCc(ch, 100, 127);
}

void ApplyDoublingLevels(TAudioContext& c, int ch) {
  TSynths s{c, *c.Api};
  const TChannelState& st = c.Doubling.Channels[size_t(ch)];
  const TDoubleSpec& spec = c.Doubling.DoubleSpecs[size_t(ch)];
  const int vol = st.Volume, pan = st.Pan;
  if (spec.Complement) {
    s.MainCc(ch, 7, vol);
    s.ShadowCc(ch, 7, spec.Level * vol / 100);
    s.MainCc(ch, 10, pan);
    s.ShadowCc(ch, 10, pan);
    return;
  }
  s.MainCc(ch, 7, vol * 84 / 100);
  s.ShadowCc(ch, 7, spec.Level * vol / 100);
  if (std::abs(pan - 64) < 12) {
    const bool even = ch % 2 == 0;
    s.MainCc(ch, 10, even ? 36 : 92);
    s.ShadowCc(ch, 10, even ? 92 : 36);
  } else {
    s.MainCc(ch, 10, pan);
    s.ShadowCc(ch, 10, 127 - pan);
  }
}

void ApplyDoublingTune(TAudioContext& c, int ch) {
  const TDoubleSpec& spec = c.Doubling.DoubleSpecs[size_t(ch)];
  const int cents = ch % 2 ? -spec.Detune : spec.Detune;
  int v = int(std::nearbyint(cents * 81.92)) + 8192;
  v = v < 0 ? 0 : v > 16383 ? 16383 : v;
  SendShadowRpn(c, ch, 0, 1, v / 128, v % 128);  // fine tuning
  SendShadowRpn(c, ch, 0, 0, c.Doubling.Channels[size_t(ch)].BendRange, 0);
  TSynths{c, *c.Api}.ShadowCc(ch, 11, c.Doubling.Channels[size_t(ch)].Expression);
  ApplyDoublingLevels(c, ch);
}

// The doubling synthesiser takes up the channel as its spec, in the state,
// says.
void StartDoubling(TAudioContext& c, int ch, int program) {
  TSynths s{c, *c.Api};
  const TDoubleSpec& spec = c.Doubling.DoubleSpecs[size_t(ch)];
  const TChannelState& st = c.Doubling.Channels[size_t(ch)];
  const bool same = spec.Partner < 0;
  s.ShadowCc(ch, 0, same ? st.BankMsb : 0);
  s.ShadowCc(ch, 32, same ? st.BankLsb : 0);
  ToShadow(c, TAuxOp::Program, ch, same ? program : spec.Partner);
  ApplyDoublingTune(c, ch);
}

// The doubling synthesiser lets go of a channel no longer doubled.
void StopDoubling(TAudioContext& c, int ch) {
  TSynths s{c, *c.Api};
  ToShadow(c, TAuxOp::AllNotesOff, ch);
  s.MainCc(ch, 7, c.Doubling.Channels[size_t(ch)].Volume);
  s.MainCc(ch, 10, c.Doubling.Channels[size_t(ch)].Pan);
}

int CountComplementDoublings(const TDoublingState& s, int ch) {
  int n = 0;
  for (int other = 0; other < 16; ++other)
    if (other != ch && s.Doubled[size_t(other)] && s.DoubleSpecs[size_t(other)].Complement) ++n;
  return n;
}

bool FamilyAlreadyPlaying(const TDoublingState& s, int ch, int family) {
  for (int other = 0; other < 16; ++other) {
    if (other == ch || other == kDrumChannel) continue;
    const int program = s.Channels[size_t(other)].Program;
    TDoubleSpec spec;
    if (program >= 0 && DoublingSpecFor(program, spec) && spec.Family == family) return true;
  }
  return false;
}

// A program change on a melodic channel, in the state alone: the channel
// takes the program and is doubled or not.
void FollowProgram(TDoublingState& s, int ch, int program) {
  s.Channels[size_t(ch)].Program = program;
  TDoubleSpec spec;
  if (DoublingSpecFor(program, spec) &&
      ((spec.Complement && CountComplementDoublings(s, ch) < kMaxComplementDoublings) ||
       (!spec.Complement && !FamilyAlreadyPlaying(s, ch, spec.Family)))) {
    s.DoubleSpecs[size_t(ch)] = spec;
    s.Doubled[size_t(ch)] = true;
  } else {
    s.Doubled[size_t(ch)] = false;
  }
}

// Choirs become strings under doubling.
int ProgramUnderDoubling(int program) {
  return program >= 52 && program <= 54 ? kStringsProgram : program;
}

void DecideDoubling(TAudioContext& c, int ch, int program) {
  const bool was = c.Doubling.Doubled[size_t(ch)];
  FollowProgram(c.Doubling, ch, program);
  if (c.Doubling.Doubled[size_t(ch)])
    StartDoubling(c, ch, program);
  else if (was)
    StopDoubling(c, ch);
  Publish(c, ch);
}

void ForwardControlToShadow(TAudioContext& c, int ch, int cc, int value) {
  const TChannelState& st = c.Doubling.Channels[size_t(ch)];
  switch (cc) {
    case 0: case 7: case 10: case 32: case 38: case 98: case 99: case 100: case 101:
      return;  // bank and level belong to the doubling; RPNs are replayed whole
    case 6:
      if (st.RpnMsb == 0 && st.RpnLsb == 0) SendShadowRpn(c, ch, 0, 0, value, 0);
      if (st.RpnMsb == 0 && st.RpnLsb == 2) SendShadowRpn(c, ch, 0, 2, value, 0);  // coarse tune
      return;
    case 121:
      TSynths{c, *c.Api}.ShadowCc(ch, kResetControllers, 0);
      ApplyDoublingTune(c, ch);
      return;
    default:
      TSynths{c, *c.Api}.ShadowCc(ch, cc, value);
  }
}

// A controller in the channel's state.
void RecordController(TChannelState& st, int cc, int value) {
  switch (cc) {
    case 0: st.BankMsb = value; break;
    case 6:
      if (st.RpnMsb == 0 && st.RpnLsb == 0) st.BendRange = value;
      break;
    case 7: st.Volume = value; break;
    case 10: st.Pan = value; break;
    case 11: st.Expression = value; break;
    case 32: st.BankLsb = value; break;
    case 98: case 99: st.RpnMsb = st.RpnLsb = 127; break;
    case 100: st.RpnLsb = value; break;
    case 101: st.RpnMsb = value; break;
    default: break;
  }
}

// Records a controller; answers true when the event is consumed here.
bool RecordController(TAudioContext& c, int ch, int cc, int value) {
  RecordController(c.Doubling.Channels[size_t(ch)], cc, value);
  if (c.Doubling.Doubled[size_t(ch)] && (cc == 7 || cc == 10)) {
    ApplyDoublingLevels(c, ch);  // main takes its level from here
    return true;
  }
  return false;
}

void MirrorOnShadow(TAudioContext& c, int type, int ch, TFluidMidiEvent* event) {
  const TFluidApi& api = *c.Api;
  switch (type) {
    case kTypeNoteOff:
      ToShadow(c, TAuxOp::NoteOff, ch, api.fluid_midi_event_get_key(event));
      break;
    case kTypeNoteOn:
      ToShadow(c, TAuxOp::NoteOn, ch, api.fluid_midi_event_get_key(event),
               api.fluid_midi_event_get_velocity(event));
      break;
    case kTypeKeyPressure:
      ToShadow(c, TAuxOp::KeyPressure, ch, api.fluid_midi_event_get_key(event),
               api.fluid_midi_event_get_value(event));
      break;
    case kTypeControl:
      ForwardControlToShadow(c, ch, api.fluid_midi_event_get_control(event),
                             api.fluid_midi_event_get_value(event));
      break;
    case kTypeChannelPressure:
      // FluidSynth keeps the pressure where the program getter reads it.
      ToShadow(c, TAuxOp::ChannelPressure, ch, 0, api.fluid_midi_event_get_program(event));
      break;
    case kTypePitchBend:
      ToShadow(c, TAuxOp::PitchBend, ch, 0, api.fluid_midi_event_get_pitch(event));
      break;
    default:
      break;
  }
}

// A channel-10 event of the song for the dry-drum synthesiser.
int ToDrums(TAudioContext& c, int type, TFluidMidiEvent* event) {
  const TFluidApi& api = *c.Api;
  switch (type) {
    case kTypeNoteOff: return ToDrums(c, TAuxOp::NoteOff, api.fluid_midi_event_get_key(event));
    case kTypeNoteOn:
      return ToDrums(c, TAuxOp::NoteOn, api.fluid_midi_event_get_key(event),
                     api.fluid_midi_event_get_velocity(event));
    case kTypeKeyPressure:
      return ToDrums(c, TAuxOp::KeyPressure, api.fluid_midi_event_get_key(event),
                     api.fluid_midi_event_get_value(event));
    case kTypeControl:
      return ToDrums(c, TAuxOp::Control, api.fluid_midi_event_get_control(event),
                     api.fluid_midi_event_get_value(event));
    case kTypeProgram:
      return ToDrums(c, TAuxOp::DrumKit, 0, api.fluid_midi_event_get_program(event));
    case kTypeChannelPressure:
      return ToDrums(c, TAuxOp::ChannelPressure, 0, api.fluid_midi_event_get_program(event));
    case kTypePitchBend:
      return ToDrums(c, TAuxOp::PitchBend, 0, api.fluid_midi_event_get_pitch(event));
    default:  // nothing else reaches a channel; after what is kept, in order
      FlushAux(c, TAuxSynth::Drums);
      return api.fluid_synth_handle_midi_event(c.DrumSynth, event);
  }
}

// The chosen kit again on the synthesiser that plays channel 10.
void ResendDrumKit(TAudioContext& c) {
  if (c.DrumSynthActive.load() && c.DrumSynth) {
    ToDrums(c, TAuxOp::DrumKit, 0, -1);  // the kit chosen by the time the drums take it
    return;
  }
  const int kit = c.DrumKit.load();
  if (kit >= 0) c.Api->fluid_synth_program_change(c.Synth, kDrumChannel, kit);
}

// A SysEx or a reset for the dry-drum synthesiser: its data cannot be kept,
// so it is handled now, after what the synthesiser keeps (which loses its
// place in the block, not its order).
void ResetDrumsNow(TAudioContext& c, TFluidMidiEvent* event) {
  if (!c.DrumSynthActive.load() || !c.DrumSynth) return;
  FlushAux(c, TAuxSynth::Drums);
  c.Api->fluid_synth_handle_midi_event(c.DrumSynth, event);
}

// FluidSynth's player never hands on a system reset, but songs reset the
// synthesiser with a GM, GM2, GS or XG SysEx (often at tick 0), which sets
// channel 10 back to the standard kit: the chosen kit is sent again after
// every SysEx (the event's data cannot be read here; for any other SysEx
// the program change is harmless). The dry-drum synthesiser resets too.
int OnSongSysEx(TAudioContext& c, TFluidMidiEvent* event) {
  const int r = c.Api->fluid_synth_handle_midi_event(c.Synth, event);
  ResetDrumsNow(c, event);
  ResendDrumKit(c);
  return r;
}

int OnSystemReset(TAudioContext& c, TFluidMidiEvent* event) {
  const int r = c.Api->fluid_synth_handle_midi_event(c.Synth, event);
  ResetDoublingState(c);
  ResetDrumsNow(c, event);
  c.SongDrumKit.store(-1);
  ResendDrumKit(c);
  return r;
}

// Each note-on re-applies the channel's balance gain as an attenuation offset.
void ApplyBalanceAttenuation(TAudioContext& c, int channel) {
  const TFluidApi& api = *c.Api;
  if (!api.fluid_synth_set_gen) return;
  const float centibels = float(-10.0 * c.BalanceGains[size_t(channel)]);
  api.fluid_synth_set_gen(c.Synth, channel, kGenAttenuation, centibels);
  // The others take it at the frame where they take the note-on after it.
  TAuxEvent gen = AuxEvent(TAuxOp::SetGen, channel, kGenAttenuation);
  gen.Gen = centibels;
  SendToAux(c, TAuxSynth::Doubling, gen);
  if (channel == kDrumChannel) SendToAux(c, TAuxSynth::Drums, gen);
}

// The doubling part of the handling, for a melodic channel while doubling
// follows the song.
int HandleDoubledChannel(TAudioContext& c, int type, int ch, TFluidMidiEvent* event) {
  const TFluidApi& api = *c.Api;
  if (type == kTypeProgram) {
    const int program = api.fluid_midi_event_get_program(event);
    if (ProgramUnderDoubling(program) != program) {
      const int r = api.fluid_synth_program_change(c.Synth, ch, ProgramUnderDoubling(program));
      DecideDoubling(c, ch, ProgramUnderDoubling(program));
      return r;
    }
  }
  if (type == kTypeControl && RecordController(c, ch, api.fluid_midi_event_get_control(event),
                                               api.fluid_midi_event_get_value(event)))
    return 0;
  const int r = api.fluid_synth_handle_midi_event(c.Synth, event);
  if (c.Doubling.Doubled[size_t(ch)]) MirrorOnShadow(c, type, ch, event);
  if (type == kTypeProgram) DecideDoubling(c, ch, api.fluid_midi_event_get_program(event));
  return r;
}

}  // namespace

bool DoublingSpecFor(int program, TDoubleSpec& spec) {
  const TDoublingRow* row = FindRow(program);
  if (!row) return false;
  spec = row->spec;
  return true;
}

std::string DoublingInstrumentName(int program) {
  const TDoublingRow* row = FindRow(program);
  if (!row) return Tr("programma ") + std::to_string(program + 1);
  return row->translated ? Tr(row->name) : std::string(row->name);
}

TFluidSynth* DrumTarget(TAudioContext& c) {
  return c.DrumSynthActive.load() && c.DrumSynth ? c.DrumSynth : c.Synth;
}

void ResetDoublingState(TAudioContext& c) {
  c.Doubling = TDoublingState{};
  c.DoublingAtTheSeekArmed = false;
  for (int ch = 0; ch < 16; ++ch) Publish(c, ch);
}

namespace {

bool FollowedByTheDoubling(const TEventoMidi& e) {
  return (e.Status == 0xC0 || e.Status == 0xB0) && e.Channel < 16 && e.Channel != kDrumChannel;
}

}  // namespace

TArrayEventi DoublingEvents(const TArrayEventi& events) {
  TArrayEventi followed;
  std::copy_if(events.begin(), events.end(), std::back_inserter(followed), FollowedByTheDoubling);
  return followed;
}

TDoublingState DoublingStateAt(const TArrayEventi& events, int64_t tick) {
  TDoublingState s;
  for (const TEventoMidi& e : events) {
    if (e.Tick > tick || !FollowedByTheDoubling(e)) continue;
    if (e.Status == 0xC0)
      FollowProgram(s, e.Channel, ProgramUnderDoubling(e.Data1 & 0x7F));
    else
      RecordController(s.Channels[e.Channel], e.Data1, e.Data2);
  }
  return s;
}

void ArmDoublingAtTheSeek(TAudioContext& c, const TDoublingState& at) {
  c.DoublingAtTheSeek = at;
  c.DoublingAtTheSeekArmed = true;
}

// The player has replayed the song up to the tick it was sent to, with the
// doubling deciding over the state the song had where it left: every
// channel now takes the state it has at the tick. A channel the doubling
// takes up afresh starts from its default controllers, as on a new
// synthesiser; one it kept has had the replayed ones mirrored.
int DoublingAtTheTick(void* data, int /*tick*/) {
  TAudioContext& c = *static_cast<TAudioContext*>(data);
  if (!c.DoublingAtTheSeekArmed) return kFluidOk;
  c.DoublingAtTheSeekArmed = false;
  const TDoublingState& at = c.DoublingAtTheSeek;
  for (int ch = 0; ch < 16; ++ch) {
    if (ch == kDrumChannel) continue;
    const bool was = c.Doubling.Doubled[size_t(ch)];
    c.Doubling.Channels[size_t(ch)] = at.Channels[size_t(ch)];
    c.Doubling.Doubled[size_t(ch)] = at.Doubled[size_t(ch)];
    c.Doubling.DoubleSpecs[size_t(ch)] = at.DoubleSpecs[size_t(ch)];
    if (at.Doubled[size_t(ch)]) {
      if (!was) TSynths{c, *c.Api}.ShadowCc(ch, kResetControllers, 0);
      StartDoubling(c, ch, at.Channels[size_t(ch)].Program);
    } else if (was) {
      StopDoubling(c, ch);
    }
    Publish(c, ch);
  }
  return kFluidOk;
}

int HandlePlaybackEvent(TAudioContext& c, TFluidMidiEvent* event) {
  const TFluidApi& api = *c.Api;
  const int type = api.fluid_midi_event_get_type(event);
  if (type == kTypeSystemReset) return OnSystemReset(c, event);
  if (type == kTypeSysEx) return OnSongSysEx(c, event);
  const int channel = api.fluid_midi_event_get_channel(event);
  const bool melodic = channel >= 0 && channel < 16 && channel != kDrumChannel;

  if (c.Balanced && type == kTypeNoteOn && channel >= 0 && channel < 16)
    ApplyBalanceAttenuation(c, channel);

  if (type == kTypeProgram && channel == kDrumChannel)
    c.SongDrumKit.store(api.fluid_midi_event_get_program(event));

  // The dry drums take the chosen kit when they take the song's program.
  if (channel == kDrumChannel && c.DrumSynthActive.load() && c.DrumSynth)
    return ToDrums(c, type, event);

  if (type == kTypeProgram && channel == kDrumChannel) {
    const int kit = c.DrumKit.load();
    if (kit >= 0) return api.fluid_synth_program_change(c.Synth, kDrumChannel, kit);
  }

  if (!c.DoublingActive.load() || !melodic) return api.fluid_synth_handle_midi_event(c.Synth, event);
  return HandleDoubledChannel(c, type, channel, event);
}

namespace {

constexpr int kSostenutoPedal = 66;

// Whether a held note sounds on the doubling synthesiser too: when its
// channel is doubled now, unless the note comes back with an instrument the
// channel has since left (the doubling follows the channel's present one).
// Read from what the playback callback publishes.
bool HeldNoteDoubled(TAudioContext& c, const THeldNote& note) {
  const uint32_t view = c.DoublingView[note.Channel].load(std::memory_order_acquire);
  return c.ShadowSynth && c.DoublingActive.load() && (view & (1u << 31)) && !note.OtherInstrument;
}

// A voice keeps the preset it started with: the note is struck with its own
// instrument and the channel gets back the one it has now.
void StrikeWithItsInstrument(TAudioContext& c, const THeldNote& note) {
  const TFluidApi& api = *c.Api;
  const int ch = note.Channel;
  int font = 0, bank = 0, preset = 0;
  if (!api.fluid_synth_get_program || !api.fluid_synth_program_select ||
      api.fluid_synth_get_program(c.Synth, ch, &font, &bank, &preset) != kFluidOk) {
    api.fluid_synth_noteon(c.Synth, ch, note.Key, note.Velocity);
    return;
  }
  api.fluid_synth_cc(c.Synth, ch, 0, note.Instrument.BankMsb);
  api.fluid_synth_cc(c.Synth, ch, 32, note.Instrument.BankLsb);
  api.fluid_synth_program_change(c.Synth, ch, note.Instrument.Program < 0 ? 0 : note.Instrument.Program);
  api.fluid_synth_noteon(c.Synth, ch, note.Key, note.Velocity);
  api.fluid_synth_program_select(c.Synth, ch, font, bank, preset);
}

// The doubling synthesiser hears of it as of the player's own notes: kept
// for its frame on the audio thread, at once before the song is attached.
void StrikeHeldNote(TAudioContext& c, const THeldNote& note) {
  if (c.Balanced) ApplyBalanceAttenuation(c, note.Channel);
  if (note.OtherInstrument)
    StrikeWithItsInstrument(c, note);
  else
    c.Api->fluid_synth_noteon(c.Synth, note.Channel, note.Key, note.Velocity);
  if (HeldNoteDoubled(c, note)) ToShadow(c, TAuxOp::NoteOn, note.Channel, note.Key, note.Velocity);
}

void ReleaseHeldNote(TAudioContext& c, const THeldNote& note) {
  c.Api->fluid_synth_noteoff(c.Synth, note.Channel, note.Key);
  if (HeldNoteDoubled(c, note)) ToShadow(c, TAuxOp::NoteOff, note.Channel, note.Key);
}

void SetSostenuto(TAudioContext& c, int ch, bool down) {
  const int value = down ? 127 : 0;
  c.Api->fluid_synth_cc(c.Synth, ch, kSostenutoPedal, value);
  THeldNote any;
  any.Channel = uint8_t(ch);
  if (HeldNoteDoubled(c, any)) ToShadow(c, TAuxOp::Control, ch, kSostenutoPedal, value);
}

}  // namespace

uint16_t StrikeHeldNotes(TAudioContext& c, const std::vector<THeldNote>& notes) {
  uint16_t caught = 0, struck = 0;
  for (const THeldNote& n : notes) {
    struck |= uint16_t(1u << n.Channel);
    if (n.Sostenuto) caught |= uint16_t(1u << n.Channel);
  }
  for (int ch = 0; ch < 16; ++ch)
    if (caught & (1u << ch)) SetSostenuto(c, ch, false);
  for (const THeldNote& n : notes)
    if (n.Sostenuto) StrikeHeldNote(c, n);
  for (int ch = 0; ch < 16; ++ch)
    if (caught & (1u << ch)) SetSostenuto(c, ch, true);
  for (const THeldNote& n : notes)
    if (!n.Sostenuto) StrikeHeldNote(c, n);
  for (const THeldNote& n : notes)
    if (n.Pedal) ReleaseHeldNote(c, n);
  return struck;
}

int PlaybackCallback(void* data, TFluidMidiEvent* event) {
  if (!data) return 0;
  try {
    TAudioContext& c = *static_cast<TAudioContext*>(data);
    if (c.Keeping && c.DuringRender) c.DuringRender(c.DuringRenderData);
    return HandlePlaybackEvent(c, event);
  } catch (...) {
    return -1;
  }
}

std::string DoublingReportText(const TAudioContext& c) {
  std::string reinforced, ensemble;
  for (int ch = 0; ch < 16; ++ch) {
    const uint32_t word = c.DoublingView[size_t(ch)].load(std::memory_order_acquire);
    const int program = int(word & 0xFF) - 1;
    if (!(word & (1u << 31)) || program < 0) continue;
    if (word & (1u << 30)) {
      const int partner = int((word >> 8) & 0xFF) - 1;
      reinforced += Format(Tr("  Canale %d: %s + %s"),
                           {ch + 1, DoublingInstrumentName(program),
                            DoublingInstrumentName(partner < 0 ? program : partner)}) + "\n";
    } else {
      ensemble += Format(Tr("  Canale %d: %s"), {ch + 1, DoublingInstrumentName(program)}) + "\n";
    }
  }
  if (reinforced.empty() && ensemble.empty()) return {};
  std::string report;
  if (!reinforced.empty()) {
    report += Tr("Rinforzo timbrico (chitarre, fiati e cori): sotto lo strumento") + "\n";
    report += Tr("originale suona, piu' piano e al centro, uno strumento complementare per") + "\n";
    report += Tr("dare corpo al suono. Il volume dell'originale non cambia.") + "\n";
    report += reinforced + "\n";
  }
  if (!ensemble.empty()) {
    report += Tr("Raddoppio d'insieme (archi, organi, pad...): lo stesso") + "\n";
    report += Tr("strumento, leggermente scordato e sull'altro lato stereo.") + "\n";
    report += ensemble + "\n";
  }
  report += Tr("Si disattiva con l'opzione Raddoppio nelle Opzioni MIDI.");
  return report;
}

}  // namespace vek
