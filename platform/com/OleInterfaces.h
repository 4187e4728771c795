#pragma once
// The site, service, window, command, persistence and connection-point interfaces that browser
// add-ons and their host exchange.

#include "platform/com/Dispatch.h"

namespace stashwell {

struct IObjectWithSite : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{C25B3844-25EE-4E97-9141-DA115E6B20AD}");
  // Gives the object its site (null: the object is being taken down).
  virtual HRESULT SetSite(IUnknown* site) = 0;
  // The site last given, as interface iid; E_FAIL and null when there is none.
  virtual HRESULT GetSite(REFIID iid, void** out) = 0;
};

struct IServiceProvider : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{7CBC065E-DDEB-424E-926C-A0B5934E1D85}");
  // The service `service` answered as interface iid.
  virtual HRESULT QueryService(REFGUID service, REFIID iid, void** out) = 0;
};

struct IOleWindow : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{934CD995-BFB1-45E8-AF8F-EC8C2E179A55}");
  // The object's window (a widget, see WindowHandle.h); E_INVALIDARG for a null out.
  virtual HRESULT GetWindow(HWND* out) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL enter) = 0;
};

// A command of IOleCommandTarget::QueryStatus and its state flags (OLECMDF_*).
struct OLECMD {
  ULONG cmdID = 0;
  DWORD cmdf = 0;
};
constexpr DWORD OLECMDF_SUPPORTED = 0x1;
constexpr DWORD OLECMDF_ENABLED = 0x2;
constexpr DWORD OLECMDF_LATCHED = 0x4;
// Exec and QueryStatus: the command is not one of the group's, or the group is not known.
constexpr HRESULT OLECMDERR_E_NOTSUPPORTED = MakeHResult(0x80040100);
constexpr HRESULT OLECMDERR_E_UNKNOWNGROUP = MakeHResult(0x80040104);

struct IOleCommandTarget : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{33C152E4-5E91-4409-83CA-024D69D12E63}");
  // Fills the state of `count` commands of `group` (null: the standard group).
  virtual HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD* commands) = 0;
  // Runs a command; in and out may be null.
  virtual HRESULT Exec(const GUID* group, DWORD commandId, DWORD options, const Variant* in,
                       Variant* out) = 0;
};

// A byte stream, as persistence interfaces read and write it.
struct IStream : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{7D19A104-342A-470A-B387-99ED23A7F383}");
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
};

struct IPersist : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{A3BE176B-7CA4-4135-A977-FAA1E5F37DEB}");
  virtual HRESULT GetClassID(CLSID* out) = 0;
};

struct IPersistStream : IPersist {
  using Base = IPersist;
  static constexpr IID kIid = GuidLiteral("{0A73CEE1-5775-4D7B-8DD2-7883984B42D5}");
  // S_OK when there is something to save, S_FALSE otherwise.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(uint64_t* size) = 0;
};

struct IConnectionPoint;

struct IConnectionPointContainer : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{AAA2D2FC-3108-42C9-94C1-E5F0CB0DEE63}");
  // The connection point for the outgoing interface iid; CONNECT_E_NOCONNECTION when none.
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;
};

struct IConnectionPoint : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{67E63748-5F7F-44AA-8693-AF807D223091}");
  virtual HRESULT GetConnectionInterface(IID* out) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
  // Connects a sink (which must answer the outgoing interface or IDispatch); the cookie is never 0.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  // Disconnects; CONNECT_E_NOCONNECTION for an unknown cookie.
  virtual HRESULT Unadvise(DWORD cookie) = 0;
};

}  // namespace stashwell
