/*
 * Packs each payload of the page protocol into a GVariant tuple and unpacks it on the other side.
 * Every decoder checks the tuple's type first, because the getters that follow rely on it, then
 * string lengths and UTF-8, then rules on the values such as a non-zero document id. The encoders
 * return floating variants and check no limits, so an overlong value is refused at decoding.
 */
#include "platform/dom/PageProtocol.h"

#include <cstring>


namespace stashwell::page {
namespace {

// A null variant has no type, so decoders can be given the nullptr that stands for a missing reply
// and give std::nullopt.
bool HasType(GVariant* v, const char* type) {
  return v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE(type));
}

// A string child of a tuple, accepted only when it is valid UTF-8 and within `limit` bytes.
bool ReadString(GVariant* tuple, gsize index, size_t limit, std::string& out) {
  // The child comes with its own reference and `text` points into it, so the string is copied out
  // before the unref. The tuple's type must have been checked already: the child has to be a
  // string.
  GVariant* child = g_variant_get_child_value(tuple, index);
  gsize length = 0;
  const gchar* text = g_variant_get_string(child, &length);
  bool ok = length <= limit && g_utf8_validate(text, static_cast<gssize>(length), nullptr);
  if (ok) out.assign(text, length);
  g_variant_unref(child);
  return ok;
}

// The caller must have checked that the tuple begins with a "u".
Status ReadStatus(GVariant* tuple) {
  GVariant* child = g_variant_get_child_value(tuple, 0);
  Status status = g_variant_get_uint32(child);
  g_variant_unref(child);
  return status;
}

// In the order of FormatOp: the enumerator is the index here, and DecodeFormat casts the index
// back. "underline" is found at 2, which is kUnderline. A new operation goes at the same place in
// both.
constexpr const char* kOpNames[] = {"bold", "italic", "underline", "backColor", "textColor"};

}  // namespace

// Checks the prefix only; an unknown name after "Stashwell." still passes.
bool IsProtocolName(const char* name) {
  return name != nullptr && g_str_has_prefix(name, "Stashwell.");
}

const char* FormatOpName(FormatOp op) { return kOpNames[static_cast<int>(op)]; }

GVariant* EncodeFormat(FormatOp op) { return g_variant_new("(s)", FormatOpName(op)); }

std::optional<FormatOp> DecodeFormat(GVariant* params) {
  if (!HasType(params, "(s)")) return std::nullopt;
  std::string name;
  if (!ReadString(params, 0, 32, name)) return std::nullopt;
  for (int i = 0; i < static_cast<int>(std::size(kOpNames)); ++i) {
    if (name == kOpNames[i]) return static_cast<FormatOp>(i);
  }
  return std::nullopt;
}

GVariant* EncodeFormatLink(const std::string& address) {
  return g_variant_new("(s)", address.c_str());
}

std::optional<std::string> DecodeFormatLink(GVariant* params) {
  std::string address;
  if (!HasType(params, "(s)") || !ReadString(params, 0, kMaxAddressBytes, address)) {
    return std::nullopt;
  }
  return address;
}

GVariant* EncodeStatus(Status status) { return g_variant_new("(u)", status); }

// std::nullopt means a malformed reply. A well-formed one that carries a failure status is
// returned as a value, so callers have two things to check.
std::optional<Status> DecodeStatus(GVariant* reply) {
  if (!HasType(reply, "(u)")) return std::nullopt;
  return ReadStatus(reply);
}

GVariant* EncodeStatusText(Status status, const std::string& text) {
  return g_variant_new("(us)", status, text.c_str());
}

std::optional<StatusText> DecodeStatusText(GVariant* reply) {
  StatusText out;
  if (!HasType(reply, "(us)") || !ReadString(reply, 1, kMaxAddressBytes, out.text)) {
    return std::nullopt;
  }
  out.status = ReadStatus(reply);
  return out;
}

GVariant* EncodeDocumentInfo(const DocumentInfo& info) {
  // The values travel as varargs, so each must have exactly the width its format letter reads: 64
  // bits for "t", a gboolean for "b".
  return g_variant_new("(utbs)", info.status, static_cast<guint64>(info.id),
                       static_cast<gboolean>(info.complete), info.href.c_str());
}

// Failed looks at the top bit alone, so kFail with id 0 is accepted, while kOk or kFalse with id 0
// is rejected.
std::optional<DocumentInfo> DecodeDocumentInfo(GVariant* reply) {
  DocumentInfo info;
  if (!HasType(reply, "(utbs)") || !ReadString(reply, 3, kMaxAddressBytes, info.href)) {
    return std::nullopt;
  }
  guint32 status = 0;
  guint64 id = 0;
  gboolean complete = FALSE;
  // The string was already read by ReadString with its limit; "&s" with a null pointer skips it
  // here.
  g_variant_get(reply, "(utb&s)", &status, &id, &complete, nullptr);
  info.status = status;
  info.id = id;
  info.complete = complete != FALSE;
  // A success must name a real document.
  if (!Failed(info.status) && info.id == 0) return std::nullopt;
  return info;
}

GVariant* EncodeDocument(DocumentId id) { return g_variant_new("(t)", static_cast<guint64>(id)); }

std::optional<DocumentId> DecodeDocument(GVariant* params) {
  if (!HasType(params, "(t)")) return std::nullopt;
  guint64 id = 0;
  g_variant_get(params, "(t)", &id);
  if (id == 0) return std::nullopt;
  return id;
}

GVariant* EncodeScriptFound(const ScriptFound& found) {
  return g_variant_new("(ubs)", found.status, static_cast<gboolean>(found.found),
                       found.href.c_str());
}

std::optional<ScriptFound> DecodeScriptFound(GVariant* reply) {
  ScriptFound out;
  if (!HasType(reply, "(ubs)") || !ReadString(reply, 2, kMaxAddressBytes, out.href)) {
    return std::nullopt;
  }
  guint32 status = 0;
  gboolean found = FALSE;
  g_variant_get(reply, "(ub&s)", &status, &found, nullptr);
  out.status = status;
  out.found = found != FALSE;
  return out;
}

GVariant* EncodeClickPoint(const ClickPoint& point) {
  return g_variant_new("(tii)", static_cast<guint64>(point.id), point.x, point.y);
}

// Only the id is restricted; negative coordinates pass as they are.
std::optional<ClickPoint> DecodeClickPoint(GVariant* params) {
  if (!HasType(params, "(tii)")) return std::nullopt;
  guint64 id = 0;
  gint32 x = 0, y = 0;
  g_variant_get(params, "(tii)", &id, &x, &y);
  if (id == 0) return std::nullopt;
  return ClickPoint{id, x, y};
}

// The text itself is not packed, just its handle and length. The handle is an index, so the
// descriptor has to be attached to the message separately.
GVariant* EncodeSavedText(const SavedText& saved) {
  GVariantBuilder resources;
  g_variant_builder_init(&resources, G_VARIANT_TYPE("as"));
  for (const std::string& address : saved.resources)
    g_variant_builder_add(&resources, "s", address.c_str());
  // "@as" takes the finished array as one value, and the new tuple takes over its floating
  // reference.
  return g_variant_new("(uhtssss@as)", saved.status, saved.textHandle,
                       static_cast<guint64>(saved.textBytes), saved.title.c_str(),
                       saved.url.c_str(), saved.href.c_str(), saved.nonce.c_str(),
                       g_variant_builder_end(&resources));
}

// On success `text` is still empty; the caller has to fill it from the descriptor.
std::optional<SavedText> DecodeSavedText(GVariant* reply) {
  SavedText out;
  if (!HasType(reply, "(uhtssssas)") || !ReadString(reply, 3, kMaxTitleBytes, out.title) ||
      !ReadString(reply, 4, kMaxAddressBytes, out.url) ||
      !ReadString(reply, 5, kMaxAddressBytes, out.href) ||
      !ReadString(reply, 6, kMaxNonceBytes, out.nonce)) {
    return std::nullopt;
  }
  // An empty nonce passes this loop; it is refused further down if there are resources.
  for (char c : out.nonce) {
    if (!g_ascii_isalnum(c)) return std::nullopt;
  }
  // Handle -1 with 0 bytes is accepted as "no text", -1 with 10 bytes is rejected, and handle 0
  // with 0 bytes is an empty text that has a descriptor.
  gint32 handle = -1;
  guint64 bytes = 0;
  g_variant_get_child(reply, 1, "h", &handle);
  g_variant_get_child(reply, 2, "t", &bytes);
  // A text needs a descriptor; no descriptor, no text.
  if (handle < -1 || bytes > kMaxSavedTextBytes || (handle == -1 && bytes != 0)) return std::nullopt;
  out.textHandle = handle;
  out.textBytes = bytes;
  GVariant* resources = g_variant_get_child_value(reply, 7);
  const gsize count = g_variant_n_children(resources);
  // The count is checked before the loop, so an oversized list is refused without copying a single
  // address. Three resources with an empty nonce are refused too, since no token could refer to
  // them.
  bool resourcesOk = count <= kMaxResources && (count == 0 || !out.nonce.empty());
  for (gsize i = 0; resourcesOk && i < count; ++i) {
    std::string address;
    resourcesOk = ReadString(resources, i, kMaxAddressBytes, address);
    out.resources.push_back(std::move(address));
  }
  g_variant_unref(resources);
  if (!resourcesOk) return std::nullopt;
  out.status = ReadStatus(reply);
  return out;
}

}  // namespace stashwell::page
