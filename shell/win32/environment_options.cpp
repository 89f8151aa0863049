#include "shell/win32/environment_options.hpp"

#include <utility>

namespace shell::win32 {
namespace {

class CustomScheme final : public ICoreWebView2CustomSchemeRegistration {
 public:
  explicit CustomScheme(SchemeRegistration registration) : registration_(std::move(registration)) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return references_.add(); }
  ULONG STDMETHODCALLTYPE Release() override { return references_.release(this); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return co_string(registration_.name, name); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
    if (!secure) return E_POINTER;
    *secure = registration_.secure;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL secure) override {
    registration_.secure = secure;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    const auto& list = registration_.allowed_origins;
    *count = 0;
    *origins = nullptr;
    if (list.empty()) return S_OK;
    auto* out = static_cast<LPWSTR*>(::CoTaskMemAlloc(list.size() * sizeof(LPWSTR)));
    if (!out) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (HRESULT hr = co_string(list[i], &out[i]); FAILED(hr)) {
        for (std::size_t j = 0; j < i; ++j) ::CoTaskMemFree(out[j]);
        ::CoTaskMemFree(out);
        return hr;
      }
    }
    *count = static_cast<UINT32>(list.size());
    *origins = out;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    if (count && !origins) return E_POINTER;
    registration_.allowed_origins.assign(origins, origins + count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override {
    if (!has) return E_POINTER;
    *has = registration_.has_authority;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL has) override {
    registration_.has_authority = has;
    return S_OK;
  }

 private:
  SchemeRegistration registration_;
  RefCount references_;
};

// What is left unset stays the engine's default: no extra browser arguments, the system's language.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  explicit EnvironmentOptions(std::vector<SchemeRegistration> schemes) {
    for (auto& scheme : schemes) {
      ComPtr<ICoreWebView2CustomSchemeRegistration> registration;
      registration.Attach(new CustomScheme(std::move(scheme)));
      schemes_.push_back(std::move(registration));
    }
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return references_.add(); }
  ULONG STDMETHODCALLTYPE Release() override { return references_.release(this); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_string(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return co_string(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_string(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** out) override {
    if (!count || !out) return E_POINTER;
    *count = 0;
    *out = nullptr;
    if (schemes_.empty()) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i].Get();
      list[i]->AddRef();  // the caller releases each
    }
    *count = static_cast<UINT32>(schemes_.size());
    *out = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 count,
                                                         ICoreWebView2CustomSchemeRegistration** list) override {
    if (count && !list) return E_POINTER;
    schemes_.assign(list, list + count);
    return S_OK;
  }

 private:
  std::wstring arguments_, language_;
  // The oldest runtime with custom schemes; an older one refuses to build the environment instead of
  // leaving the program without its origin.
  std::wstring target_version_ = L"110.0.1587.40";
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
  RefCount references_;
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::vector<SchemeRegistration> schemes) {
  ComPtr<ICoreWebView2EnvironmentOptions> out;
  out.Attach(new EnvironmentOptions(std::move(schemes)));
  return out;
}

}  // namespace shell::win32
