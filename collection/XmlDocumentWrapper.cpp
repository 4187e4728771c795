#include "collection/XmlDocumentWrapper.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace stashwell {
namespace {

constexpr const char* kHoldingName = "stashwell-removed";
// Keeps comments, PIs, CDATA and doctype. As a fragment, text beside the document element is kept
// rather than silently dropped, so that the structure check can refuse it.
constexpr unsigned kParseOptions = pugi::parse_full | pugi::parse_fragment;

struct PugiFree {
  void operator()(char* p) const { pugi::get_memory_deallocation_function()(p); }
};
using PugiBuffer = std::unique_ptr<char, PugiFree>;

PugiBuffer AllocateBuffer(std::size_t size) {
  return PugiBuffer(static_cast<char*>(pugi::get_memory_allocation_function()(size + 1)));
}

struct StringWriter : pugi::xml_writer {
  std::string& out;
  explicit StringWriter(std::string& target) : out(target) {}
  void write(const void* data, std::size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

std::string ErrnoText(int error) { return g_strerror(error); }

// The encoding a byte-order mark or a UTF-16/32 first character announces; empty for UTF-8.
std::string EncodingFromStart(std::string_view bytes) {
  auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  using namespace std::string_view_literals;
  if (starts("\x00\x00\xFE\xFF"sv) || starts("\x00\x00\x00<"sv)) return "UTF-32BE";
  if (starts("\xFF\xFE\x00\x00"sv) || starts("<\x00\x00\x00"sv)) return "UTF-32LE";
  if (starts("\xFE\xFF"sv) || starts("\x00<"sv)) return "UTF-16BE";
  if (starts("\xFF\xFE"sv) || starts("<\x00"sv)) return "UTF-16LE";
  return {};
}

// The encoding named by an ASCII-compatible XML declaration; empty when none is named.
std::string DeclaredEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.substr(0, 5) != "<?xml") return {};
  std::string_view head = bytes.substr(0, bytes.find("?>"));
  std::size_t at = head.find("encoding");
  if (at == std::string_view::npos) return {};
  head.remove_prefix(at + 8);
  std::size_t quote = head.find_first_of("\"'");
  if (quote == std::string_view::npos) return {};
  std::size_t end = head.find(head[quote], quote + 1);
  if (end == std::string_view::npos) return {};
  return std::string(head.substr(quote + 1, end - quote - 1));
}

bool IsUtf8Name(const std::string& encoding) {
  return encoding.empty() || g_ascii_strcasecmp(encoding.c_str(), "UTF-8") == 0 ||
         g_ascii_strcasecmp(encoding.c_str(), "UTF8") == 0;
}

pugi::xml_node FirstElement(pugi::xml_node node) {
  for (node = node.first_child(); node; node = node.next_sibling())
    if (node.type() == pugi::node_element) return node;
  return {};
}

// The next sibling that is an element, skipping comments, text and the like.
pugi::xml_node NextElement(pugi::xml_node node) {
  for (node = node.next_sibling(); node; node = node.next_sibling())
    if (node.type() == pugi::node_element) return node;
  return {};
}

std::string LineAndColumn(std::string_view text, std::ptrdiff_t offset) {
  if (offset < 0 || static_cast<std::size_t>(offset) > text.size()) return {};
  std::string_view before = text.substr(0, static_cast<std::size_t>(offset));
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t lastBreak = before.rfind('\n');
  std::size_t column = offset - (lastBreak == std::string_view::npos ? -1 : lastBreak);
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

CXmlDocumentWrapper::CXmlDocumentWrapper() = default;
CXmlDocumentWrapper::~CXmlDocumentWrapper() = default;

void CXmlDocumentWrapper::Clear() {
  document_.reset();
  holding_ = pugi::xml_node();
}

bool CXmlDocumentWrapper::Fail(std::string message) {
  Clear();
  error_ = std::move(message);
  return false;
}

bool CXmlDocumentWrapper::Load(const std::string& path) {
  Clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open the file: " + ErrnoText(errno));
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Fail("not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    close(fd);
    return Fail("the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  PugiBuffer buffer = AllocateBuffer(size);
  if (!buffer) {
    close(fd);
    return Fail("out of memory");
  }
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer.get() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      close(fd);
      return Fail("cannot read the file: " + ErrnoText(error));
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  if (!Parse(buffer.release(), size)) return false;
  url_ = path;
  return true;
}

bool CXmlDocumentWrapper::LoadText(std::string_view bytes) {
  Clear();
  PugiBuffer buffer = AllocateBuffer(bytes.size());
  if (!buffer) return Fail("out of memory");
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  return Parse(buffer.release(), bytes.size());
}

// Takes ownership of `raw` (allocated with pugixml's allocator).
bool CXmlDocumentWrapper::Parse(char* raw, std::size_t size) {
  PugiBuffer buffer(raw);
  std::string_view bytes(buffer.get(), size);
  std::string encoding = EncodingFromStart(bytes);
  if (encoding.empty()) encoding = DeclaredEncoding(bytes);
  if (!IsUtf8Name(encoding)) {
    // Convert other encodings up front, so that the parser and everything above it see UTF-8 only.
    GError* error = nullptr;
    gsize written = 0;
    char* utf8 = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                           encoding.c_str(), nullptr, &written, &error);
    if (utf8 == nullptr) {
      std::string why = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return Fail("the text is not valid " + encoding + ": " + why);
    }
    buffer = AllocateBuffer(written);
    if (!buffer) {
      g_free(utf8);
      return Fail("out of memory");
    }
    std::memcpy(buffer.get(), utf8, written);
    g_free(utf8);
    size = written;
    bytes = std::string_view(buffer.get(), size);
  }
  const char* invalid = nullptr;
  if (!g_utf8_validate_len(bytes.data(), bytes.size(), &invalid)) {
    std::ptrdiff_t offset = invalid - bytes.data();
    return Fail(std::string(*invalid == '\0' ? "a NUL byte" : "text that is not valid UTF-8") +
                LineAndColumn(bytes, offset));
  }
  pugi::xml_parse_result result =
      document_.load_buffer_inplace_own(buffer.release(), size, kParseOptions, pugi::encoding_utf8);
  if (!result) {
    return Fail(std::string("malformed XML (") + result.description() + ") at byte " +
                std::to_string(result.offset));
  }
  if (std::string problem = CheckStructure(); !problem.empty()) return Fail(problem);
  MarkDeclarationUtf8();
  error_.clear();
  return true;
}

// What the parser lets through but the collection cannot take: not exactly one top-level
// element, text beside it, nesting deeper than our walks go, oversized attribute values.
std::string CXmlDocumentWrapper::CheckStructure() const {
  int elements = 0;
  for (pugi::xml_node child = document_.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) ++elements;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      return "text outside the top-level element";
  }
  if (elements != 1) return "the document must have exactly one top-level element";
  pugi::xml_node root = document_.document_element();
  pugi::xml_node node = root;
  int depth = 1;
  while (node) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      if (std::strlen(a.value()) > kMaxAttributeBytes)
        return std::string("the attribute ") + a.name() + " of an element " + node.name() +
               " is longer than " + std::to_string(kMaxAttributeBytes >> 20) + " MiB";
    }
    if (pugi::xml_node child = FirstElement(node)) {
      node = child;
      if (++depth > kMaxDepth)
        return "elements are nested deeper than " + std::to_string(kMaxDepth) + " levels";
      continue;
    }
    while (node != root && !NextElement(node)) {
      node = node.parent();
      --depth;
    }
    if (node == root) break;
    node = NextElement(node);
  }
  return {};
}

// The text is UTF-8 from here on, whatever the file declared; a later save must say so.
void CXmlDocumentWrapper::MarkDeclarationUtf8() {
  pugi::xml_node declaration = document_.first_child();
  if (declaration.type() != pugi::node_declaration) return;
  pugi::xml_attribute encoding = declaration.attribute("encoding");
  if (encoding && !IsUtf8Name(encoding.value())) encoding.set_value("UTF-8");
}

CXmlNodeWrapper CXmlDocumentWrapper::CreateDocument(const std::string& rootName) {
  Clear();
  error_.clear();
  pugi::xml_node declaration = document_.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  return {document_.append_child(rootName.c_str()), this};
}

std::string CXmlDocumentWrapper::SaveToString() const {
  std::string out;
  StringWriter writer(out);
  bool declared = document_.first_child().type() == pugi::node_declaration;
  if (!declared) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  for (pugi::xml_node child = document_.first_child(); child; child = child.next_sibling()) {
    if (child == holding_) continue;
    child.print(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
  }
  return out;
}

bool CXmlDocumentWrapper::Save(const std::string& path) {
  const std::string& target = path.empty() ? url_ : path;
  if (target.empty()) {
    error_ = "the document has no location";
    return false;
  }
  if (!GetDocumentElement().Node()) {
    error_ = "the document is empty";
    return false;
  }
  std::string text = SaveToString();
  GError* error = nullptr;
  bool written = g_file_set_contents_full(
      target.c_str(), text.data(), static_cast<gssize>(text.size()),
      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
      0600, &error);
  if (!written) {
    error_ = error != nullptr ? error->message : "cannot write the file";
    g_clear_error(&error);
    return false;
  }
  error_.clear();
  return true;
}

bool CXmlDocumentWrapper::GetUrl(std::string& out) const {
  out = url_;
  return true;
}

CXmlNodeWrapper CXmlDocumentWrapper::GetDocumentElement() {
  for (pugi::xml_node child = document_.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && child != holding_) return {child, this};
  return {};
}

void CXmlDocumentWrapper::Detach(pugi::xml_node node) {
  if (!holding_) holding_ = document_.append_child(kHoldingName);
  holding_.append_move(node);
}

}  // namespace stashwell
