// COM without WRL (which mingw lacks): an owning pointer and the one class
// behind every WebView2 completion and event handler.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace dpz::win {

template <class T>
class Com {
 public:
  Com() = default;
  explicit Com(T* p) : p_(p) {}  // takes over one reference
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Com& operator=(Com other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() { reset(); }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  // Another interface of the same object, or empty.
  template <class U>
  Com<U> as(REFIID iid) const {
    Com<U> other;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* p_ = nullptr;
};

// A handler interface `I` whose Invoke takes `Args`, answered by a function.
template <class I, class... Args>
class Handler final : public I {
 public:
  Handler(REFIID iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  ~Handler() = default;
  const IID iid_;
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// A new handler, owned by the returned pointer; the caller that registers
// it with the view passes `.get()`, and the view keeps its own reference.
template <class I, class... Args, class Fn>
Com<I> handler(REFIID iid, Fn fn) {
  return Com<I>(new Handler<I, Args...>(iid, std::function<HRESULT(Args...)>(std::move(fn))));
}

}  // namespace dpz::win
