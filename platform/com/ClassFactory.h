#pragma once
// Class factories: the objects DllGetClassObject hands out, which create instances of one class.

#include "platform/com/ComObject.h"

namespace stashwell {

struct IClassFactory : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{20CC8D2F-3859-46B3-948A-48DC7040DA94}");

  // Creates a new instance answered as iid; outer is the aggregating object or null.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  // Locks (true) or unlocks (false) the module in memory.
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// Creates an instance with `outer`, answered as `iid`, into *out.
using CreatorFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

// A factory that creates through a creator function such as CreateComInstance<T>. Only its
// LockServer locks count on the module, not the factory itself, which the module keeps until unload.
class ClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit ClassFactory(CreatorFunction creator) : ComObject(NoModuleLock{}), creator_(creator) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return creator_(outer, iid, out);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ModuleLocks::Lock();
    } else {
      ModuleLocks::Unlock();
    }
    return S_OK;
  }

 private:
  CreatorFunction creator_;
};

}  // namespace stashwell
