// COM without WRL's implementation headers (mingw-w64 has only wrl/client.h): references through ComPtr,
// interfaces asked for by the header's IID_ constants (__uuidof does not link here), and the completion and
// event handlers WebView2 calls as one small class over a callable.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace shell::win32 {

using Microsoft::WRL::ComPtr;

// `from` as interface I, or null.
template <class I, class From>
ComPtr<I> query(const ComPtr<From>& from, const IID& iid) {
  ComPtr<I> out;
  if (from) from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// A string the engine allocated with CoTaskMemAlloc, freed when this goes.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { ::CoTaskMemFree(text_); }
  LPWSTR* out() { return &text_; }
  std::wstring_view view() const { return text_ ? std::wstring_view(text_) : std::wstring_view(); }

 private:
  LPWSTR text_ = nullptr;
};

// A copy of `text` the engine frees with CoTaskMemFree, as its getters hand strings out.
inline HRESULT co_string(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), *out);
  (*out)[text.size()] = L'\0';
  return S_OK;
}

// The reference count of a COM object of ours; the object is deleted with its last reference.
class RefCount {
 public:
  ULONG add() { return ++count_; }
  template <class Self>
  ULONG release(Self* self) {
    const ULONG left = --count_;
    if (left == 0) delete self;
    return left;
  }

 private:
  std::atomic<ULONG> count_{1};
};

// A handler interface H (ICoreWebView2…Handler, one Invoke) over a callable with Invoke's parameters.
template <class H, class M = decltype(&H::Invoke)>
class Handler;

template <class H, class... A>
class Handler<H, HRESULT (STDMETHODCALLTYPE H::*)(A...)> final : public H {
 public:
  using Body = std::function<HRESULT(A...)>;
  // Made with one reference, which the ComPtr returned by make() holds.
  static ComPtr<H> make(const IID& iid, Body body) {
    ComPtr<H> out;
    out.Attach(new Handler(iid, std::move(body)));
    return out;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return references_.add(); }
  ULONG STDMETHODCALLTYPE Release() override { return references_.release(this); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *out = static_cast<H*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return body_ ? body_(args...) : S_OK; }

 private:
  Handler(const IID& iid, Body body) : iid_(iid), body_(std::move(body)) {}
  const IID& iid_;
  Body body_;
  RefCount references_;
};

template <class H, class Body>
ComPtr<H> handler(const IID& iid, Body&& body) {
  return Handler<H>::make(iid, std::forward<Body>(body));
}

}  // namespace shell::win32
