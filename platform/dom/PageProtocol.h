#pragma once
// The wire contract between the UI side (the add-on in the browser process) and the page side (the
// module in each web process). Both sides include this header and nothing else decides a message's
// name or payload. Every message is a WebKit user message whose name starts with "Stashwell."; its
// parameters are a GVariant of the format given here. Requests from the UI side always wait for a
// reply; the one message the page side sends on its own (InfoTipClicked) does not.
//
// Decoders check the GVariant type, string lengths and UTF-8; a payload that fails any check is
// rejected as a whole (std::nullopt), never half-read.

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stashwell::page {

// 32-bit statuses, the values the toolbar and the tests compare against.
using Status = uint32_t;
inline constexpr Status kOk = 0x00000000;
inline constexpr Status kFalse = 0x00000001;  // nothing to do (e.g. the reader cancelled)
inline constexpr Status kNotImplemented = 0x80004001;
inline constexpr Status kNoInterface = 0x80004002;
inline constexpr Status kAbort = 0x80004004;
inline constexpr Status kFail = 0x80004005;          // no document, no body, refused command
inline constexpr Status kUnexpected = 0x8000FFFF;    // the page answered with the wrong type
inline constexpr Status kAccessDenied = 0x80070005;  // a refused link address
inline constexpr Status kOutOfMemory = 0x8007000E;   // a value over its size limit
inline constexpr Status kInvalidArg = 0x80070057;    // a malformed message
inline bool Failed(Status s) { return (s & 0x80000000u) != 0; }

// Size limits, in bytes of UTF-8.
// Addresses: as long as the engine itself takes them in practice, so a page at a long address
// (a big query string) can still be marked and saved.
inline constexpr size_t kMaxAddressBytes = 2 * 1024 * 1024;  // link addresses, href, URL
inline constexpr size_t kMaxTitleBytes = 64 * 1024;          // the page side cuts longer titles
inline constexpr size_t kMaxSavedTextBytes = 256u * 1024 * 1024;  // one snapshot text

// How long the UI side waits for a reply: far beyond the slowest request (the snapshot text of a
// very large page), short enough that a hung page does not leave a save waiting for ever.
inline constexpr unsigned kReplyTimeoutMs = 60 * 1000;

// Identity of one document in one page: the page's id in the high half, a serial the page side
// gives each new document in the low half. 0 is never a document.
using DocumentId = uint64_t;

// ---- Message names ----
inline constexpr char kFormat[] = "Stashwell.Format";                      // (s) -> (u)
inline constexpr char kFormatLink[] = "Stashwell.Format.Link";             // (s) -> (u)
inline constexpr char kCurrentLink[] = "Stashwell.Format.CurrentLink";     // () -> (us)
inline constexpr char kDescribe[] = "Stashwell.Document.Describe";         // () -> (utbs)
inline constexpr char kFindScript[] = "Stashwell.InfoTip.FindScript";      // (t) -> (ubs)
inline constexpr char kInsertScript[] = "Stashwell.InfoTip.InsertScript";  // (t) -> (us)
inline constexpr char kArm[] = "Stashwell.InfoTip.Arm";                    // (t) -> (u)
inline constexpr char kDrop[] = "Stashwell.InfoTip.Drop";                  // (tii) -> (u)
inline constexpr char kClicked[] = "Stashwell.InfoTip.Clicked";      // page -> UI, (tii), no reply
inline constexpr char kSavedText[] = "Stashwell.Capture.SavedText";  // () -> (uhtssssas)
// Page -> UI, no payload, no reply: the page side has begun a SavedText request. A page stuck in
// its own script never lets the request begin, which the UI side can tell within seconds, while
// a large page that takes long to write out has begun at once.
inline constexpr char kSavedTextStarted[] = "Stashwell.Capture.SavedText.Started";
// How long the UI side waits for that before it tells the reader the page is not responding.
inline constexpr unsigned kStartTimeoutMs = 5000;

// True for names of this protocol.
bool IsProtocolName(const char* name);

// ---- Payloads ----
// Format: one of the operation names below.
enum class FormatOp { kBold, kItalic, kUnderline, kBackColor, kTextColor };
const char* FormatOpName(FormatOp op);
GVariant* EncodeFormat(FormatOp op);
std::optional<FormatOp> DecodeFormat(GVariant* params);

// FormatLink: the address to link the selection to; empty removes the link.
GVariant* EncodeFormatLink(const std::string& address);
std::optional<std::string> DecodeFormatLink(GVariant* params);

// A reply that carries only a status.
GVariant* EncodeStatus(Status status);
std::optional<Status> DecodeStatus(GVariant* reply);

// A reply with a status and one string (CurrentLink: the link's href; InsertScript: the href after
// inserting).
struct StatusText {
  Status status = kFail;
  std::string text;
};
GVariant* EncodeStatusText(Status status, const std::string& text);
std::optional<StatusText> DecodeStatusText(GVariant* reply);

// Describe's reply: the current document of the page.
struct DocumentInfo {
  Status status = kFail;
  DocumentId id = 0;
  bool complete = false;  // readyState is "complete"
  std::string href;       // location.href
};
GVariant* EncodeDocumentInfo(const DocumentInfo& info);
std::optional<DocumentInfo> DecodeDocumentInfo(GVariant* reply);

// Requests that name a document (FindScript, InsertScript, Arm).
GVariant* EncodeDocument(DocumentId id);
std::optional<DocumentId> DecodeDocument(GVariant* params);

// FindScript's reply: whether the page's markup carries the note script's marker, and its href.
struct ScriptFound {
  Status status = kFail;
  bool found = false;
  std::string href;
};
GVariant* EncodeScriptFound(const ScriptFound& found);
std::optional<ScriptFound> DecodeScriptFound(GVariant* reply);

// Clicked and Drop: the document and the click point in the page's client coordinates.
struct ClickPoint {
  DocumentId id = 0;
  int32_t x = 0;
  int32_t y = 0;
};
GVariant* EncodeClickPoint(const ClickPoint& point);
std::optional<ClickPoint> DecodeClickPoint(GVariant* params);

// SavedText's reply: the snapshot text and what the save engine records beside it. The text is
// WTF-8 (platform/text/Wtf8.h), so that NUL and lone surrogates of the page survive. Tens of
// megabytes do not go through the message itself (the UI side would take them in on its main
// loop): the reply carries a file descriptor of a sealed memory file holding the text (`textHandle`,
// an index into the message's descriptor list; -1 for none) and its length; the UI side reads
// and checks it off the main loop (capture/SavedTextBody.h). The title is plain UTF-8 (U+FFFD
// where the page's title has NUL or a lone surrogate).
inline constexpr size_t kMaxResources = 100000;  // resource addresses of one snapshot
inline constexpr size_t kMaxNonceBytes = 64;
struct SavedText {
  Status status = kFail;
  std::string text;   // the UI side fills it from the descriptor
  std::string title;  // document.title
  std::string url;    // document.URL
  std::string href;   // location.href
  // Each resource the snapshot keeps inside stands in the text as a token: `nonce` (letters and
  // digits, fresh for each save), the contexts ("a" attribute, "c" CSS string, innermost first),
  // the index into `resources` (absolute addresses), then "_". No nonce: no tokens.
  std::string nonce;
  std::vector<std::string> resources;
  int32_t textHandle = -1;
  uint64_t textBytes = 0;
};
GVariant* EncodeSavedText(const SavedText& saved);
std::optional<SavedText> DecodeSavedText(GVariant* reply);

}  // namespace stashwell::page
