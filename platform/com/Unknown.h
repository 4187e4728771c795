#pragma once
// The root interface of every component object, and ComPtr, the owner of one counted reference.
//
// Every interface declares `using Base` (its parent interface) and `static constexpr IID kIid`, so
// that ComPtr::As and ComObject's QueryInterface know it without a separate table.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/Types.h"

namespace stashwell {

struct IUnknown {
  using Base = void;
  static constexpr IID kIid = GuidLiteral("{E196056D-E01D-4CB4-B2D2-2E9EF5FB2E0F}");

  // Sets *out to a new reference on the interface `iid` of this object; E_NOINTERFACE (and null)
  // when the object has none, E_POINTER when out is null.
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  // Drops one reference; the object destroys itself at zero. Returns the count left.
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Owns one reference. Construction from a raw pointer takes a new reference; Adopt takes over one.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  ComPtr(T* p) noexcept : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  ComPtr(const ComPtr<U>& other) noexcept : ComPtr(static_cast<T*>(other.get())) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  // Takes over a reference the caller already holds.
  static ComPtr Adopt(T* p) noexcept {
    ComPtr result;
    result.p_ = p;
    return result;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Gives the reference to the caller.
  [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }
  // Releases the held reference and returns the slot for an out-parameter.
  T** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  // Copies the reference to an out-parameter (adding one); E_POINTER for a null out.
  HRESULT CopyTo(T** out) const noexcept {
    if (out == nullptr) return E_POINTER;
    *out = p_;
    if (p_ != nullptr) p_->AddRef();
    return S_OK;
  }

  // Queries the object for interface U; null when it has none (or this is null).
  template <class U>
  ComPtr<U> As() const noexcept {
    ComPtr<U> result;
    if (p_ != nullptr) p_->QueryInterface(U::kIid, result.put_void());
    return result;
  }
  template <class U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (out == nullptr) return E_POINTER;
    if (p_ == nullptr) {
      out->reset();
      return E_POINTER;
    }
    return p_->QueryInterface(U::kIid, out->put_void());
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// Queries `from` for interface T; null when from is null or has none.
template <class T>
ComPtr<T> QueryAs(IUnknown* from) {
  ComPtr<T> result;
  if (from != nullptr) from->QueryInterface(T::kIid, result.put_void());
  return result;
}

// The identity of an object: its IUnknown pointer value (null for null). Two interface pointers are
// the same object exactly when their identities are equal.
inline const void* Identity(IUnknown* object) {
  if (object == nullptr) return nullptr;
  auto unknown = QueryAs<IUnknown>(object);
  return unknown.get();
}

}  // namespace stashwell
