#include "platform/com/ConnectionPoint.h"

#include <vector>

namespace stashwell {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& outgoing)
    : container_(container), outgoing_(outgoing) {}

HRESULT ConnectionPoint::GetConnectionInterface(IID* out) {
  if (out == nullptr) return E_POINTER;
  *out = outgoing_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (out == nullptr) return E_POINTER;
  *out = container_;
  if (container_ == nullptr) return E_UNEXPECTED;
  container_->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  // A plain dispatch sink is accepted: helper objects offer IDispatch, not the event interface.
  ComPtr<IDispatch> dispatch;
  if (FAILED(sink->QueryInterface(outgoing_, dispatch.put_void())) || !dispatch) {
    dispatch = QueryAs<IDispatch>(sink);
  }
  if (!dispatch) return CONNECT_E_CANNOTCONNECT;
  *cookie = nextCookie_++;
  sinks_.emplace(*cookie, std::move(dispatch));
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  return sinks_.erase(cookie) == 1 ? S_OK : CONNECT_E_NOCONNECTION;
}

void ConnectionPoint::Fire(DISPID id, const DispParams& params) {
  // Copy first: a sink may unadvise while it is called. Sinks unadvised by an earlier sink in this
  // round are skipped.
  std::vector<std::pair<DWORD, ComPtr<IDispatch>>> targets(sinks_.begin(), sinks_.end());
  ComPtr<IConnectionPoint> keepAlive(this);
  for (auto& [cookie, sink] : targets) {
    if (sinks_.count(cookie) == 0) continue;
    sink->Invoke(id, params, nullptr);
  }
}

void ConnectionPoint::Disconnect() {
  container_ = nullptr;
  sinks_.clear();
}

}  // namespace stashwell
