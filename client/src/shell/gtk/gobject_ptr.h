// Owning holders for GLib objects.
#pragma once

#include <glib-object.h>

#include <memory>

namespace dpz::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A signal handler that is disconnected when the connection goes. It keeps
// a reference on the object, so the object is still there to disconnect from.
class SignalConnection {
 public:
  SignalConnection(gpointer object, const char* signal, GCallback callback, gpointer data)
      : object_(G_OBJECT(g_object_ref(object))),
        handler_(g_signal_connect(object, signal, callback, data)) {}
  ~SignalConnection() { g_signal_handler_disconnect(object_.get(), handler_); }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

 private:
  GObjectPtr<GObject> object_;
  gulong handler_;
};

}  // namespace dpz::gtk
