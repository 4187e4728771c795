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

  // While aggregated, the three methods go to the outer object, which controls the lifetime and
  // answers for the whole; the outer reaches this object through NonDelegatingUnknown().
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return outer_ != nullptr ? outer_->QueryInterface(iid, out) : OwnQueryInterface(iid, out);
  }
  ULONG AddRef() override { return outer_ != nullptr ? outer_->AddRef() : ++refs_; }
  ULONG Release() override { return outer_ != nullptr ? outer_->Release() : OwnRelease(); }

  // The object's identity: its own, or the outer object's while aggregated.
  IUnknown* GetUnknown() { return outer_ != nullptr ? outer_ : static_cast<Primary*>(this); }

  // Makes this object part of `outer` (not referenced: the outer owns this object). Only right
  // after construction, before any reference is handed out.
  void AggregateInto(IUnknown* outer) { outer_ = outer; }
  // The unknown the outer object holds and queries: it answers this object's own interfaces and
  // counts this object's own references.
  IUnknown* NonDelegatingUnknown() { return &inner_; }

 protected:
  // For interfaces that are not base classes (for example a tear-off); sets *out with a new
  // reference or returns E_NOINTERFACE.
  virtual HRESULT QueryOtherInterface(REFIID, void**) { return E_NOINTERFACE; }

 private:
  struct InnerUnknown final : IUnknown {
    explicit InnerUnknown(ComObject* self) : self_(self) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return self_->OwnQueryInterface(iid, out); }
    ULONG AddRef() override { return ++self_->refs_; }
    ULONG Release() override { return self_->OwnRelease(); }
    ComObject* self_;
  };

  HRESULT OwnQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIid) {
      *out = outer_ != nullptr ? static_cast<IUnknown*>(&inner_) : static_cast<Primary*>(this);
      ++refs_;
      return S_OK;
    }
    if (!(com_detail::FindOnChain<ComObject, Primary>(this, iid, out) ||
          (com_detail::FindOnChain<ComObject, Others>(this, iid, out) || ...))) {
      return QueryOtherInterface(iid, out);
    }
    AddRef();
    return S_OK;
  }
  ULONG OwnRelease() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  std::atomic<ULONG> refs_{0};
  bool counted_ = true;
  IUnknown* outer_ = nullptr;
  InnerUnknown inner_{this};
};

// Creates an object of a ComObject class and returns the first reference to it.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// Hands out a new object that has no reference yet, as class factories do: with an outer object
// it becomes part of it and the answer is its non-delegating unknown; otherwise it is answered as
// iid (and deleted when it has no such interface). E_POINTER for a null out.
template <class T>
HRESULT AnswerNewComObject(T* object, IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) {
    delete object;
    return E_POINTER;
  }
  *out = nullptr;
  if (object == nullptr) return E_OUTOFMEMORY;
  if (outer != nullptr) {
    object->AggregateInto(outer);
    IUnknown* inner = object->NonDelegatingUnknown();
    inner->AddRef();
    *out = inner;
    return S_OK;
  }
  object->AddRef();
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

// Creates T (which must not need arguments) and answers it through AnswerNewComObject. An outer
// object may ask only for IUnknown (else CLASS_E_NOAGGREGATION).
template <class T>
HRESULT CreateComInstance(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr && iid != IUnknown::kIid) return CLASS_E_NOAGGREGATION;
  return AnswerNewComObject(new (std::nothrow) T(), outer, iid, out);
}

}  // namespace stashwell
