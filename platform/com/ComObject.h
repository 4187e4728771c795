#pragma once
// ComObject: reference counting and QueryInterface for a class implementing interfaces, and the
// per-module count of live objects and locks that DllCanUnloadNow reports.

#include <atomic>
#include <new>
#include <utility>

#include "platform/com/Unknown.h"

namespace stashwell {

// Live objects and server locks of the image this code is linked into. A module hides its
// symbols, so each loaded module has its own count.
class ModuleLocks {
 public:
  static void Lock();
  static void Unlock();
  static long Count();
};

namespace com_detail {
// Answers iid with the first interface on I's chain of bases (I, I::Base, ...) that matches.
template <class Object, class I, class Chain = I>
bool FindOnChain(Object* object, REFIID iid, void** out) {
  if constexpr (std::is_void_v<Chain> || std::is_same_v<Chain, IUnknown>) {
    return false;
  } else {
    if (iid == Chain::kIid) {
      *out = static_cast<Chain*>(static_cast<I*>(object));
      return true;
    }
    return FindOnChain<Object, I, typename Chain::Base>(object, iid, out);
  }
}
}  // namespace com_detail

// Derive a class from ComObject<Primary, Others...>: QueryInterface answers, in that order, each
// listed interface and the interfaces it derives from; Primary also serves as IUnknown and so
// gives the object's identity. Objects start with no reference: create them with MakeComObject.
struct NoModuleLock {};

template <class Primary, class... Others>
class ComObject : public Primary, public Others... {
 public:
  ComObject() { ModuleLocks::Lock(); }
  // For objects that live as long as the module itself (class factories), which must not keep it
  // from unloading.
  explicit ComObject(NoModuleLock) : counted_(false) {}
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() {
    if (counted_) ModuleLocks::Unlock();
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIid) {
      *out = GetUnknown();
    } else if (!(com_detail::FindOnChain<ComObject, Primary>(this, iid, out) ||
                 (com_detail::FindOnChain<ComObject, Others>(this, iid, out) || ...))) {
      return QueryOtherInterface(iid, out);
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // The object's identity.
  IUnknown* GetUnknown() { return static_cast<Primary*>(this); }

 protected:
  // For interfaces that are not base classes (for example a tear-off); sets *out with a new
  // reference or returns E_NOINTERFACE.
  virtual HRESULT QueryOtherInterface(REFIID, void**) { return E_NOINTERFACE; }

 private:
  std::atomic<ULONG> refs_{0};
  bool counted_ = true;
};

// Creates an object of a ComObject class and returns the first reference to it.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// Creates T and answers it as interface iid (the pattern of class factories). T must not need
// arguments. CLASS_E_NOAGGREGATION when an outer object is given.
template <class T>
HRESULT CreateComInstance(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  T* object = new (std::nothrow) T();
  if (object == nullptr) return E_OUTOFMEMORY;
  object->AddRef();
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace stashwell
