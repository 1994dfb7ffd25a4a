#pragma once
// Owning pointers for GLib objects, so every reference taken is dropped.
#include <glib-object.h>

#include <memory>

namespace shell {

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference.
template <class T>
GPtr<T> ref(T* p) {
  return GPtr<T>(static_cast<T*>(g_object_ref(p)));
}

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// An owned value handed to a C callback as its user data, and taken back
// by the callback (or by the destroy notify `drop<T>`).
template <class T>
gpointer give(std::unique_ptr<T> value) {
  return value.release();
}
template <class T>
std::unique_ptr<T> take(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}
template <class T>
void drop(gpointer data) {
  take<T>(data);
}

}  // namespace shell
