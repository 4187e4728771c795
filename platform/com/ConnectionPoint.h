#pragma once
// A ready connection point for one outgoing interface: keeps the advised IDispatch sinks and fires
// events to them. The container that owns it is held without a reference (it owns the point).

#include <map>

#include "platform/com/ComObject.h"
#include "platform/com/OleInterfaces.h"

namespace stashwell {

class ConnectionPoint final : public ComObject<IConnectionPoint> {
 public:
  ConnectionPoint(IConnectionPointContainer* container, const IID& outgoing);

  HRESULT GetConnectionInterface(IID* out) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
  // CONNECT_E_CANNOTCONNECT when the sink answers neither the outgoing interface nor IDispatch.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;

  // Calls Invoke on every sink, in the order they were advised. A sink may unadvise (itself or
  // others) during the call.
  void Fire(DISPID id, const DispParams& params);
  // Drops the container pointer (the container is going away) and all sinks.
  void Disconnect();
  size_t SinkCount() const { return sinks_.size(); }

 private:
  IConnectionPointContainer* container_;
  IID outgoing_;
  DWORD nextCookie_ = 1;
  std::map<DWORD, ComPtr<IDispatch>> sinks_;
};

}  // namespace stashwell
