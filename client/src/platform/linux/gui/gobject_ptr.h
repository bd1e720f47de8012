// Owning holders for GLib objects.
#pragma once

#include <glib-object.h>

#include <memory>

namespace dpz::gtk {

// Deleter that skips null, so a GObjectPtr may hold the null that a failed constructor returned
// and be reset or destroyed without effect.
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

}  // namespace dpz::gtk
