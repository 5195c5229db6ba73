/*
 * Opens four shared libraries at run time, looks up each needed function by name and hands out the
 * resulting table of pointers. LoadGst does the work under a lock and publishes the table only
 * once every name is found and gst_init has run. GstApi returns that table without locking, so a
 * caller needs a true answer from LoadGst first. ObjectType and MessageType read library memory
 * directly, since the matching GObject and GStreamer macros are not symbols that can be looked up.
 */
#include "engine/gstbinding.h"

#include <dlfcn.h>

#include <mutex>

#include "common/i18n.h"

namespace vek::gst {

namespace {

enum LibIndex { kLibCore, kLibApp, kLibGObject, kLibGLib, kLibCount };
// The order must follow LibIndex, which indexes both this array and Binding::libs.
constexpr const char* kLibNames[kLibCount] = {"libgstreamer-1.0.so.0", "libgstapp-1.0.so.0",
                                              "libgobject-2.0.so.0", "libglib-2.0.so.0"};

// The binding is shared by every player of the process and never unloaded.
struct Binding {
  std::mutex lock;
  void* libs[kLibCount] = {};
  Api api{};
  // Set last in LoadGst, so true means the whole table is filled and initialised.
  bool loaded = false;
};

Binding& TheBinding() {
  static Binding b;
  return b;
}

// F is deduced from the slot, so the cast takes whatever type Api declares. Nothing compares that
// declaration with the real function: a wrong prototype compiles and only goes wrong when called.
template <typename F>
bool Resolve(void* lib, const char* name, F& slot) {
  void* sym = dlsym(lib, name);
  if (!sym) return false;
  slot = reinterpret_cast<F>(sym);
  return true;
}

// Stops at the first missing name and leaves the table partly filled, which is why LoadGst passes
// a local one.
bool ResolveAll(void* const* libs, Api& a) {
  void* core = libs[kLibCore];
  void* app = libs[kLibApp];
  void* gobject = libs[kLibGObject];
  void* glib = libs[kLibGLib];
  return Resolve(core, "gst_init", a.init) &&
         Resolve(core, "gst_element_factory_make", a.element_factory_make) &&
         Resolve(core, "gst_parse_bin_from_description", a.parse_bin_from_description) &&
         Resolve(core, "gst_element_set_state", a.element_set_state) &&
         Resolve(core, "gst_element_get_state", a.element_get_state) &&
         Resolve(core, "gst_element_query_position", a.element_query_position) &&
         Resolve(core, "gst_element_query_duration", a.element_query_duration) &&
         Resolve(core, "gst_element_seek_simple", a.element_seek_simple) &&
         Resolve(core, "gst_object_unref", a.object_unref) &&
         Resolve(core, "gst_bin_get_by_name", a.bin_get_by_name) &&
         Resolve(core, "gst_element_get_bus", a.element_get_bus) &&
         Resolve(core, "gst_bus_pop_filtered", a.bus_pop_filtered) &&
         Resolve(core, "gst_mini_object_unref", a.mini_object_unref) &&
         Resolve(core, "gst_message_parse_error", a.message_parse_error) &&
         Resolve(core, "gst_util_set_object_arg", a.util_set_object_arg) &&
         Resolve(core, "gst_filename_to_uri", a.filename_to_uri) &&
         Resolve(core, "gst_sample_get_buffer", a.sample_get_buffer) &&
         Resolve(core, "gst_sample_get_caps", a.sample_get_caps) &&
         Resolve(core, "gst_sample_unref", a.sample_unref) &&
         Resolve(core, "gst_buffer_map", a.buffer_map) &&
         Resolve(core, "gst_buffer_unmap", a.buffer_unmap) &&
         Resolve(core, "gst_caps_get_structure", a.caps_get_structure) &&
         Resolve(core, "gst_structure_get_int", a.structure_get_int) &&
         Resolve(core, "gst_element_get_static_pad", a.element_get_static_pad) &&
         Resolve(core, "gst_pad_get_peer", a.pad_get_peer) &&
         Resolve(core, "gst_pad_add_probe", a.pad_add_probe) &&
         Resolve(core, "gst_element_get_clock", a.element_get_clock) &&
         Resolve(core, "gst_clock_get_time", a.clock_get_time) &&
         Resolve(app, "gst_app_sink_try_pull_sample", a.app_sink_try_pull_sample) &&
         Resolve(app, "gst_app_sink_try_pull_preroll", a.app_sink_try_pull_preroll) &&
         Resolve(gobject, "g_value_init", a.value_init) &&
         Resolve(gobject, "g_value_set_object", a.value_set_object) &&
         Resolve(gobject, "g_value_dup_object", a.value_dup_object) &&
         Resolve(gobject, "g_value_unset", a.value_unset) &&
         Resolve(gobject, "g_object_set_property", a.object_set_property) &&
         Resolve(gobject, "g_object_get_property", a.object_get_property) &&
         Resolve(glib, "g_free", a.free) && Resolve(glib, "g_error_free", a.error_free);
}

// The head of GstMiniObject and GstMessage, as laid out by the library.
struct MiniObjectHead {
  size_t type;
  int32_t refcount;
  int32_t lockstate;
  uint32_t flags;
  void* copy;
  void* dispose;
  void* free;
  uint32_t privUint;
  void* privPointer;
};
struct MessageHead {
  MiniObjectHead mini;
  uint32_t type;
};
// The count behind 64: 8 bytes of type, three 4-byte fields and 4 of padding make 24, three
// pointers reach 48, privUint with padding 56, privPointer 64. With 4-byte pointers the build
// stops here.
static_assert(offsetof(MessageHead, type) == 64, "GstMessage layout of x86-64");

}  // namespace

bool LoadGst(std::string& error) {
  Binding& b = TheBinding();
  std::lock_guard<std::mutex> guard(b.lock);
  if (b.loaded) return true;
  for (int i = 0; i < kLibCount; ++i) {
    // RTLD_NOW makes an unresolved dependency fail here instead of at a later call. RTLD_LOCAL
    // keeps the symbols out of the global scope, so lookups go through these handles.
    if (!b.libs[i]) b.libs[i] = dlopen(kLibNames[i], RTLD_NOW | RTLD_LOCAL);
    if (b.libs[i]) continue;
    // Only the core library ends the loop at once; after another miss the rest are still tried and
    // the check below reports it.
    if (i == kLibCore) {
      error = Tr("GStreamer non trovato (") + kLibNames[kLibCore] + "): " +
              Tr("installare i pacchetti gstreamer1.0");
      return false;
    }
  }
  if (!b.libs[kLibApp] || !b.libs[kLibGObject] || !b.libs[kLibGLib]) {
    error = Tr("Librerie GStreamer incomplete (gstapp/gobject/glib)");
    return false;
  }
  Api api{};
  if (!ResolveAll(b.libs, api)) {
    error = Tr("API GStreamer incompleta (serve GStreamer 1.10 o successivo)");
    return false;
  }
  // Must come before any other GStreamer call, hence before loaded is set.
  api.init(nullptr, nullptr);
  b.api = api;
  b.loaded = true;
  return true;
}

const Api& GstApi() { return TheBinding().api; }

// The object must be a live, non-null GObject instance; nothing is checked here.
size_t ObjectType(const void* object) {
  // A GTypeInstance begins with its class pointer; a GTypeClass with its type.
  const size_t* klass = *static_cast<const size_t* const*>(object);
  return *klass;
}

uint32_t MessageType(const Message* message) {
  return reinterpret_cast<const MessageHead*>(message)->type;
}

}  // namespace vek::gst
