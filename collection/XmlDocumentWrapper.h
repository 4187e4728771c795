#pragma once
// The collection's XML document on pugixml: a strict, synchronous load that refuses hostile input
// with a clear message, a lossless atomic save, and a holding place that keeps removed subtrees
// readable for as long as the document lives.

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "collection/XmlNodeWrapper.h"

namespace stashwell {

class CXmlDocumentWrapper {
 public:
  // Deeper element nesting than this is refused at load: the tree walks above us recurse.
  static constexpr int kMaxDepth = 256;
  // Larger files are refused before they are read.
  static constexpr std::uint64_t kMaxFileBytes = 512ull << 20;
  // Longer attribute values are refused at load.
  static constexpr std::size_t kMaxAttributeBytes = 16u << 20;

  CXmlDocumentWrapper();
  virtual ~CXmlDocumentWrapper();
  CXmlDocumentWrapper(const CXmlDocumentWrapper&) = delete;
  CXmlDocumentWrapper& operator=(const CXmlDocumentWrapper&) = delete;

  // Told every element in document order (depth 1 for the document element) while the loaded
  // document is checked, so that a caller's index costs no second walk. After a failed load,
  // whatever it built must be thrown away.
  using ElementVisitor = std::function<void(const CXmlNodeWrapper& element, int depth)>;

  // Reads the file at `path` in full; true when it held one well-formed document within the
  // limits. On failure the document is empty and LastError() says why.
  bool Load(const std::string& path, const ElementVisitor& visit = nullptr);
  // As Load, from bytes in memory (any encoding with a byte-order mark or declaration).
  bool LoadText(std::string_view bytes, const ElementVisitor& visit = nullptr);
  // Replaces the content with a declaration and one empty element `rootName`; returns it.
  CXmlNodeWrapper CreateDocument(const std::string& rootName);

  // Writes the whole document (never the holding place) atomically to `path`, or to the loaded
  // location when `path` is empty: temporary file, flushed, renamed over, mode 0600.
  bool Save(const std::string& path = {});
  // The serialised document, exactly as Save writes it.
  std::string SaveToString() const;

  // The location of the last successful Load (empty when there is none). Always true.
  bool GetUrl(std::string& out) const;
  // The document element; empty when there is none.
  CXmlNodeWrapper GetDocumentElement();

  // Why the last Load or Save failed; empty after a success.
  const std::string& LastError() const { return error_; }

  // Counts every change made through any wrapper of this document since it was created.
  std::uint64_t ChangeCount() const { return changes_; }
  void NoteChange() { ++changes_; }

  // Moves `node` with its subtree out of the document into the holding place. Used by
  // CXmlNodeWrapper::RemoveChildElement.
  void Detach(pugi::xml_node node);

 private:
  struct Text {
    std::unique_ptr<char, pugi::deallocation_function> buffer;  // pugixml takes it over
    std::size_t size = 0;
    std::string encoding;                // empty for UTF-8
    bool utf8Checked = false;            // already checked while reading, character references too
    const char* badReference = nullptr;  // the first refused character reference, if so
  };
  std::string ReadAndCheck(int fd, Text& text);
  bool Parse(Text& text, const ElementVisitor& visit);
  bool Fail(std::string message);
  std::string CheckStructure(const char* begin, const char* end, const ElementVisitor& visit);
  void MarkDeclarationUtf8();
  void Print(pugi::xml_writer& writer) const;
  void Clear();

  pugi::xml_document document_;
  pugi::xml_node holding_;  // never written; parent of every removed subtree
  std::string url_;
  std::string error_;
  std::uint64_t changes_ = 0;
};

}  // namespace stashwell
