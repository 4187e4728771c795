#include "collection/XmlDocumentWrapper.h"

#include "collection/XmlCharacters.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace stashwell {
namespace {

constexpr const char* kHoldingName = "stashwell-removed";
// Keeps comments, PIs, CDATA and doctype. As a fragment, text beside the document element is kept
// rather than silently dropped, so that the structure check can refuse it.
constexpr unsigned kParseOptions = pugi::parse_full | pugi::parse_fragment;

using PugiBuffer = std::unique_ptr<char, pugi::deallocation_function>;

PugiBuffer AllocateBuffer(std::size_t size) {
  return PugiBuffer(static_cast<char*>(pugi::get_memory_allocation_function()(size + 1)),
                    pugi::get_memory_deallocation_function());
}

std::string ErrnoText(int error) { return g_strerror(error); }

struct StringWriter : pugi::xml_writer {
  std::string& out;
  explicit StringWriter(std::string& target) : out(target) {}
  void write(const void* data, std::size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

// The new text of a file, written beside it under a temporary name (mode 0600) and renamed over
// it only once all of it is on disk, so that the file always holds either the old text or the
// new. Unlike g_file_set_contents it streams: no copy of the whole text in memory, and the disk
// starts writing each few megabytes at once, so the final flush waits only for the last piece.
class ReplacementFile : public pugi::xml_writer {
 public:
  explicit ReplacementFile(std::string target) : target_(std::move(target)) {
    std::string pattern = target_ + ".XXXXXX";
    temporary_.assign(pattern.begin(), pattern.end());
    temporary_.push_back('\0');
    fd_ = g_mkstemp_full(temporary_.data(), O_RDWR | O_CLOEXEC, 0600);
    // Locked while it is written, so that a start cleaning up after killed writers leaves it be.
    if (fd_ >= 0) flock(fd_, LOCK_EX | LOCK_NB);
    if (fd_ < 0) {
      Failed("cannot create a temporary file beside it");
      temporary_.clear();
    }
    buffer_.reserve(kPiece);
  }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() override { Abandon(); }

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  void write(const void* data, std::size_t size) override {
    if (!Ok()) return;
    buffer_.append(static_cast<const char*>(data), size);
    if (buffer_.size() >= kPiece) Flush();
  }

  // Flushes everything to disk and renames the file into place; true when that all worked.
  bool Commit() {
    Flush();
    if (Ok() && fsync(fd_) != 0) Failed("cannot flush it to disk");
    if (Ok() && close(std::exchange(fd_, -1)) != 0) Failed("cannot close it");
    if (Ok() && g_rename(temporary_.data(), target_.c_str()) != 0)
      Failed("cannot rename it into place");
    if (!Ok()) return false;
    temporary_.clear();
    return true;
  }

 private:
  static constexpr std::size_t kPiece = 256 << 10;
  static constexpr off_t kWriteback = 4 << 20;

  void Flush() {
    for (std::size_t done = 0; Ok() && done < buffer_.size();) {
      ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        Failed("cannot write it");
      else
        done += static_cast<std::size_t>(n);
    }
    written_ += static_cast<off_t>(buffer_.size());
    buffer_.clear();
    if (Ok() && written_ - started_ >= kWriteback) {
      sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
  }

  void Failed(const char* what) {
    if (error_.empty()) error_ = std::string(what) + ": " + ErrnoText(errno);
  }

  void Abandon() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty()) g_unlink(temporary_.data());
  }

  std::string target_;
  std::vector<char> temporary_;
  int fd_ = -1;
  std::string buffer_;
  off_t written_ = 0;
  off_t started_ = 0;
  std::string error_;
};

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

// The encoding named by an ASCII-compatible XML declaration; empty when none is named. The
// declaration's pseudo-attributes are read one by one, as the parser reads them, so that only a
// real `encoding` decides (not, say, a longer name that contains the word).
std::string DeclaredEncoding(std::string_view bytes) {
  if (bytes.size() < 6 || bytes.substr(0, 5) != "<?xml" || !g_ascii_isspace(bytes[5])) return {};
  std::string_view head = bytes.substr(5, bytes.find("?>") - 5);
  auto skipSpace = [&] {
    while (!head.empty() && g_ascii_isspace(head.front())) head.remove_prefix(1);
  };
  for (skipSpace(); !head.empty(); skipSpace()) {
    std::size_t nameEnd = head.find_first_of(" \t\r\n=");
    if (nameEnd == 0 || nameEnd == std::string_view::npos) return {};
    std::string_view name = head.substr(0, nameEnd);
    head.remove_prefix(nameEnd);
    skipSpace();
    if (head.empty() || head.front() != '=') return {};
    head.remove_prefix(1);
    skipSpace();
    if (head.empty() || (head.front() != '"' && head.front() != '\'')) return {};
    std::size_t close = head.find(head.front(), 1);
    if (close == std::string_view::npos) return {};
    if (name == "encoding") return std::string(head.substr(1, close - 1));
    head.remove_prefix(close + 1);
  }
  return {};
}

bool IsUtf8Name(const std::string& encoding);

// The encoding of a document from its first bytes: a byte-order mark or UTF-16/32 first
// character, else the declaration; empty for UTF-8. A UTF-8 byte-order mark outweighs whatever
// the declaration says, as it does for any XML reader.
std::string Encoding(std::string_view start) {
  if (start.substr(0, 3) == "\xEF\xBB\xBF") return {};
  std::string encoding = EncodingFromStart(start);
  return encoding.empty() ? DeclaredEncoding(start.substr(0, 4096)) : encoding;
}

bool IsUtf8Name(const std::string& encoding) {
  return encoding.empty() || g_ascii_strcasecmp(encoding.c_str(), "UTF-8") == 0 ||
         g_ascii_strcasecmp(encoding.c_str(), "UTF8") == 0;
}

// Checks [p, end) as UTF-8 without NUL and returns the first byte it could not pass: `end` when
// all is good, else an invalid byte or a sequence cut short by `end`.
// g_utf8_validate goes a byte at a time, which alone would cost about as much as the parse; here
// plain ASCII (most of a collection) passes a word at a time and each other character is checked
// against the well-formed byte sequences of the Unicode standard (no overlongs, no surrogates).
const char* CheckUtf8(const char* from, const char* to) {
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighBits = 0x8080808080808080ull;
  auto continuation = [&](std::ptrdiff_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return p[i] >= low && p[i] <= high;
  };
  while (p < end) {
    // Whole words of plain ASCII pass at once; the first byte with the high bit set, or a NUL,
    // is found from the word's flag bits (little-endian: the lowest flagged byte comes first).
    for (std::uint64_t word, flags; end - p >= 8; p += 8) {
      std::memcpy(&word, p, 8);
      flags = ((word - kOnes) | word) & kHighBits;
      if (flags != 0) {
        if constexpr (std::endian::native == std::endian::little) p += std::countr_zero(flags) / 8;
        break;
      }
    }
    if (p == end) break;
    unsigned char c = *p;
    std::ptrdiff_t left = end - p;
    if (c >= 0x01 && c < 0x80) {
      p += 1;
    } else if (c >= 0xC2 && c <= 0xDF && left >= 2 && continuation(1)) {
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF && left >= 3 &&
               continuation(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) &&
               continuation(2)) {
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4 && left >= 4 &&
               continuation(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) &&
               continuation(2) && continuation(3)) {
      p += 4;
    } else {
      break;
    }
  }
  return reinterpret_cast<const char*>(p);
}

// The first character reference from `p` on to no character of XML: U+0000, a surrogate, past
// U+10FFFF, or absurdly long; null when there is none. The parser would take each as it stands:
// the first cuts its text short, the others become bytes that are not UTF-8, so that the saved
// file could not be read again. (The scan does not tell comments and CDATA apart; no collection
// has such text there.) `begin` is where the text starts; `p` is left where a later call with
// more text goes on: at the '#' of a reference that `end` cuts short, else at `end`.
const char* FindBadCharacterReference(const char* begin, const char*& p, const char* end) {
  constexpr std::ptrdiff_t kLongest = 64;
  // Collections are full of '&' (in addresses) but seldom hold a '#', so that is what is sought.
  while (const char* sharp = static_cast<const char*>(std::memchr(p, '#', end - p))) {
    p = sharp + 1;
    if (sharp == begin || sharp[-1] != '&') continue;
    const char* reference = sharp - 1;
    const char* q = sharp + 1;
    bool hex = q < end && *q == 'x';
    if (hex) ++q;
    std::uint32_t value = 0;
    bool digits = false;
    for (; q < end && q - reference <= kLongest; ++q) {
      int digit = hex ? g_ascii_xdigit_value(*q) : g_ascii_digit_value(*q);
      if (digit < 0) break;
      digits = true;
      value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    }
    if (q - reference > kLongest) return reference;
    if (q >= end) {
      p = sharp;
      return nullptr;
    }
    bool character = value != 0 && (value < 0xD800 || value > 0xDFFF) && value <= 0x10FFFF;
    if (digits && *q == ';' && !character) return reference;
  }
  p = end;
  return nullptr;
}

// Parsed in place, an element's attribute values lie in the buffer after its name and before the
// name of the next element in document order, so that distance bounds every value of the element.
// Only an element whose bound exceeds the limit has its values measured.
class ValueLengthCheck {
 public:
  ValueLengthCheck(const char* begin, const char* end) : begin_(begin), end_(end) {}

  // Feeds the next element in document order (an empty node at the end); true when an element
  // fed so far has a value over the limit.
  bool TooLong(pugi::xml_node next) {
    const char* name = next ? next.name() : nullptr;
    std::less<const char*> before;  // a total order, also for pointers outside the buffer
    bool bounded =
        previous_ && next && !before(name, begin_) && before(name, end_) &&
        before(previousName_, name) &&
        static_cast<std::size_t>(name - previousName_) <= CXmlDocumentWrapper::kMaxAttributeBytes;
    bool tooLong = previous_ && !bounded && Measure(previous_);
    previous_ = next;
    previousName_ = name;
    return tooLong;
  }

 private:
  static bool Measure(pugi::xml_node node) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
      if (std::strlen(a.value()) > CXmlDocumentWrapper::kMaxAttributeBytes) return true;
    return false;
  }

  const char* begin_;
  const char* end_;
  pugi::xml_node previous_;
  const char* previousName_ = nullptr;
};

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

bool CXmlDocumentWrapper::Load(const std::string& path, const ElementVisitor& visit) {
  Clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open the file: " + ErrnoText(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Fail("not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    close(fd);
    return Fail("the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
  }
  Text text{AllocateBuffer(static_cast<std::size_t>(st.st_size)),
            static_cast<std::size_t>(st.st_size),
            {},
            false};
  if (!text.buffer) {
    close(fd);
    return Fail("out of memory");
  }
  std::string error = ReadAndCheck(fd, text);
  close(fd);
  if (!error.empty()) return Fail(error);
  if (!Parse(text, visit)) return false;
  url_ = path;
  return true;
}

// Reads the whole file in pieces and checks UTF-8 text piece by piece, while it is still in the
// cache, rather than in a second pass over memory.
std::string CXmlDocumentWrapper::ReadAndCheck(int fd, Text& text) {
  constexpr std::size_t kPiece = 256 << 10;
  char* data = text.buffer.get();
  std::size_t done = 0;
  const char* checked = data;
  const char* references = data;
  bool decided = false;
  while (done < text.size) {
    ssize_t n = read(fd, data + done, std::min(kPiece, text.size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "cannot read the file: " + ErrnoText(errno);
    if (n == 0) return "the file became shorter while it was read";
    done += static_cast<std::size_t>(n);
    if (!decided && (done >= 4096 || done == text.size)) {
      text.encoding = Encoding(std::string_view(data, done));
      decided = true;
    }
    if (decided && IsUtf8Name(text.encoding)) {
      checked = CheckUtf8(checked, data + done);
      if (text.badReference == nullptr)
        text.badReference = FindBadCharacterReference(data, references, data + done);
    }
  }
  text.utf8Checked = decided && IsUtf8Name(text.encoding) && checked == data + done;
  return {};
}

bool CXmlDocumentWrapper::LoadText(std::string_view bytes, const ElementVisitor& visit) {
  Clear();
  Text text{AllocateBuffer(bytes.size()), bytes.size(), {}, false};
  if (!text.buffer) return Fail("out of memory");
  std::memcpy(text.buffer.get(), bytes.data(), bytes.size());
  text.encoding = Encoding(bytes);
  return Parse(text, visit);
}

bool CXmlDocumentWrapper::Parse(Text& text, const ElementVisitor& visit) {
  if (!IsUtf8Name(text.encoding)) {
    // Convert other encodings up front, so that the parser and everything above it see UTF-8 only.
    GError* error = nullptr;
    gsize written = 0;
    char* utf8 = g_convert(text.buffer.get(), static_cast<gssize>(text.size), "UTF-8",
                           text.encoding.c_str(), nullptr, &written, &error);
    if (utf8 == nullptr) {
      std::string why = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return Fail("the text is not valid " + text.encoding + ": " + why);
    }
    text.buffer = AllocateBuffer(written);
    if (text.buffer) std::memcpy(text.buffer.get(), utf8, written);
    g_free(utf8);
    if (!text.buffer) return Fail("out of memory");
    text.size = written;
    text.utf8Checked = false;
  }
  const char* begin = text.buffer.get();
  const char* end = begin + text.size;
  if (!text.utf8Checked) {
    if (const char* invalid = CheckUtf8(begin, end); invalid != end) {
      return Fail(std::string(*invalid == '\0' ? "a NUL byte" : "text that is not valid UTF-8") +
                  LineAndColumn(std::string_view(begin, text.size), invalid - begin));
    }
  }
  const char* reference = text.badReference;
  if (!text.utf8Checked) {
    const char* from = begin;
    reference = FindBadCharacterReference(begin, from, end);
  }
  if (reference != nullptr) {
    return Fail("a character reference to no allowed character" +
                LineAndColumn(std::string_view(begin, text.size), reference - begin));
  }
  pugi::xml_parse_result result = document_.load_buffer_inplace_own(
      text.buffer.release(), text.size, kParseOptions, pugi::encoding_utf8);
  if (!result) {
    return Fail(std::string("malformed XML (") + result.description() + ") at byte " +
                std::to_string(result.offset));
  }
  if (std::string problem = CheckStructure(begin, end, visit); !problem.empty())
    return Fail(problem);
  MarkDeclarationUtf8();
  error_.clear();
  return true;
}

// What the parser lets through but the collection cannot take: not exactly one top-level
// element, text beside it, nesting deeper than our walks go, oversized attribute values.
std::string CXmlDocumentWrapper::CheckStructure(const char* begin, const char* end,
                                                const ElementVisitor& visit) {
  int elements = 0;
  for (pugi::xml_node child = document_.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) ++elements;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      return "text outside the top-level element";
  }
  if (elements != 1) return "the document must have exactly one top-level element";
  // pugixml's own walk (one call per node) is much cheaper than stepping through the tree here.
  struct Walker : pugi::xml_tree_walker {
    CXmlDocumentWrapper* owner;
    const ElementVisitor& visit;
    ValueLengthCheck values;
    std::string problem;
    Walker(CXmlDocumentWrapper* o, const ElementVisitor& v, const char* b, const char* e)
        : owner(o), visit(v), values{b, e} {}
    bool Element(pugi::xml_node node, int level) {
      if (level > kMaxDepth) {
        problem = "elements are nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
      }
      if (values.TooLong(node)) {
        problem = "an attribute value is longer than " + std::to_string(kMaxAttributeBytes >> 20) +
                  " MiB";
        return false;
      }
      if (visit) visit(CXmlNodeWrapper(node, owner), level);
      return true;
    }
    bool for_each(pugi::xml_node& node) override {
      return node.type() != pugi::node_element || Element(node, depth() + 2);
    }
  };
  Walker walker(this, visit, begin, end);
  pugi::xml_node root = document_.document_element();
  if (walker.Element(root, 1)) root.traverse(walker);
  if (walker.problem.empty() && walker.values.TooLong(pugi::xml_node()))
    walker.problem =
        "an attribute value is longer than " + std::to_string(kMaxAttributeBytes >> 20) + " MiB";
  return walker.problem;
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

void CXmlDocumentWrapper::Print(pugi::xml_writer& out) const {
  // Text loaded from older files may hold characters XML does not allow; they go out as U+FFFD,
  // so that every saved file is one that any XML tool reads.
  XmlCharacterFilter writer(out);
  if (document_.first_child().type() != pugi::node_declaration) {
    static constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    writer.write(kDeclaration, sizeof kDeclaration - 1);
  }
  for (pugi::xml_node child = document_.first_child(); child; child = child.next_sibling())
    if (child != holding_) child.print(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
  writer.Finish();
}

std::string CXmlDocumentWrapper::SaveToString() const {
  std::string out;
  StringWriter writer(out);
  Print(writer);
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
  ReplacementFile file(target);
  if (file.Ok()) Print(file);
  if (!file.Commit()) {
    error_ = file.Error();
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
