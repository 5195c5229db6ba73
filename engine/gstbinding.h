// GStreamer, GObject and GLib bound at run time: nothing of them is linked
// at build time. The prototypes below are our own declarations of the
// functions and of the few public structure layouts the player touches.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vek::gst {

// Opaque objects of the library.
struct Element;
struct Bus;
struct Message;
struct Sample;
struct Buffer;
struct Caps;
struct Structure;
struct Pad;
struct PadProbeInfo;
struct Clock;

// GError: domain quark, code, message.
struct Error {
  uint32_t domain;
  int32_t code;
  char* message;
};

// GstMapInfo, filled by gst_buffer_map.
struct MapInfo {
  void* memory;
  int32_t flags;
  uint8_t* data;
  size_t size;
  size_t maxsize;
  void* userData[4];
  void* reserved[4];
};

// GValue: the type and two words of data; must start zeroed.
struct Value {
  size_t type = 0;
  uint64_t data[2] = {0, 0};
};

using Boolean = int32_t;
using ClockTime = uint64_t;

// The library's published enumeration values.
enum State : int32_t { kStateVoidPending = 0, kStateNull = 1, kStateReady = 2, kStatePaused = 3,
                       kStatePlaying = 4 };
enum StateChange : int32_t { kStateChangeFailure = 0, kStateChangeSuccess = 1,
                             kStateChangeAsync = 2, kStateChangeNoPreroll = 3 };
constexpr int32_t kFormatTime = 3;
constexpr int32_t kSeekFlagFlush = 1 << 0;
constexpr int32_t kSeekFlagAccurate = 1 << 1;
constexpr uint32_t kMessageEos = 1u << 0;
constexpr uint32_t kMessageError = 1u << 1;
constexpr int32_t kMapRead = 1 << 0;
constexpr ClockTime kSecond = 1000000000ull;
constexpr ClockTime kClockTimeNone = ~ClockTime(0);
// G_TYPE_OBJECT: an object property of any class reads into a value of it.
constexpr size_t kTypeObject = 20 << 2;
constexpr int32_t kPadProbeTypeIdle = 1 << 0;
enum PadProbeReturn : int32_t { kPadProbeDrop = 0, kPadProbeOk = 1, kPadProbeRemove = 2 };
using PadProbeCallback = PadProbeReturn (*)(Pad* pad, PadProbeInfo* info, void* userData);
using DestroyNotify = void (*)(void* data);

// The 38 entry points, in lookup order.
struct Api {
  // libgstreamer-1.0
  void (*init)(int* argc, char*** argv);
  Element* (*element_factory_make)(const char* factory, const char* name);
  Element* (*parse_bin_from_description)(const char* description, Boolean ghostUnlinkedPads,
                                         Error** error);
  StateChange (*element_set_state)(Element* element, State state);
  StateChange (*element_get_state)(Element* element, State* state, State* pending,
                                   ClockTime timeout);
  Boolean (*element_query_position)(Element* element, int32_t format, int64_t* cur);
  Boolean (*element_query_duration)(Element* element, int32_t format, int64_t* duration);
  Boolean (*element_seek_simple)(Element* element, int32_t format, int32_t seekFlags,
                                 int64_t seekPos);
  void (*object_unref)(void* object);
  Element* (*bin_get_by_name)(Element* bin, const char* name);
  Bus* (*element_get_bus)(Element* element);
  Message* (*bus_pop_filtered)(Bus* bus, uint32_t types);
  void (*mini_object_unref)(void* miniObject);
  void (*message_parse_error)(Message* message, Error** error, char** debug);
  void (*util_set_object_arg)(void* object, const char* name, const char* value);
  char* (*filename_to_uri)(const char* filename, Error** error);
  Buffer* (*sample_get_buffer)(Sample* sample);
  Caps* (*sample_get_caps)(Sample* sample);
  void (*sample_unref)(Sample* sample);
  Boolean (*buffer_map)(Buffer* buffer, MapInfo* info, int32_t flags);
  void (*buffer_unmap)(Buffer* buffer, MapInfo* info);
  Structure* (*caps_get_structure)(const Caps* caps, uint32_t index);
  Boolean (*structure_get_int)(const Structure* structure, const char* field, int32_t* value);
  Pad* (*element_get_static_pad)(Element* element, const char* name);
  Pad* (*pad_get_peer)(Pad* pad);
  unsigned long (*pad_add_probe)(Pad* pad, int32_t mask, PadProbeCallback callback,
                                 void* userData, DestroyNotify destroyData);
  Clock* (*element_get_clock)(Element* element);
  ClockTime (*clock_get_time)(Clock* clock);
  // libgstapp-1.0
  Sample* (*app_sink_try_pull_sample)(Element* appsink, ClockTime timeout);
  Sample* (*app_sink_try_pull_preroll)(Element* appsink, ClockTime timeout);
  // libgobject-2.0
  Value* (*value_init)(Value* value, size_t type);
  void (*value_set_object)(Value* value, void* object);
  void* (*value_dup_object)(const Value* value);
  void (*value_unset)(Value* value);
  void (*object_set_property)(void* object, const char* name, const Value* value);
  void (*object_get_property)(void* object, const char* name, Value* value);
  // libglib-2.0
  void (*free)(void* memory);
  void (*error_free)(Error* error);
};

// Loads the four libraries and the 38 functions and calls gst_init, once per
// process. Libraries already loaded stay loaded after a failure and the next
// call loads only what is missing. False with the translated reason.
bool LoadGst(std::string& error);
// The entry points; only valid after LoadGst answered true.
const Api& GstApi();

// The GType of a GObject instance (G_OBJECT_TYPE).
size_t ObjectType(const void* object);
// The type of a bus message (GST_MESSAGE_TYPE).
uint32_t MessageType(const Message* message);

}  // namespace vek::gst
