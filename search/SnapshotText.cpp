/*
 * Turns a stored page into plain words in three stages that run in a fixed order: the whole file
 * is read into memory, its UTF-16 units become UTF-8, and gumbo parses the result so that a walk
 * over the tree can gather the text. A failure in the first two stages ends the work with a reason
 * in `problem`. During the walk one TextCollector receives each piece of text and each block edge,
 * and it alone decides on spacing and on the size limit. Nothing is kept between calls.
 */
#include "search/SnapshotText.h"

#include <fcntl.h>
#include <gumbo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/text/Utf16.h"

namespace stashwell::search {

namespace {

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& problem) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file test
  // below then refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    problem = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    problem = "not a regular file";
    return false;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // The file may have shrunk since fstat; without this cut the unread tail would stay in `bytes`
  // as zero bytes.
  bytes.resize(got);
  return true;
}

// Elements whose content a reader never sees as text.
bool IsHiddenContent(GumboTag tag) {
  // HEAD is on the list although the title counts: VisibleText hands the head to TitleText before
  // it asks here.
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE ||
         tag == GUMBO_TAG_NOSCRIPT || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_IFRAME ||
         tag == GUMBO_TAG_OBJECT || tag == GUMBO_TAG_SVG;
}

// Elements that run inside a line of text: no word break at their edges.
bool IsInline(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A: case GUMBO_TAG_ABBR: case GUMBO_TAG_B: case GUMBO_TAG_BDI:
    case GUMBO_TAG_BDO: case GUMBO_TAG_CITE: case GUMBO_TAG_CODE: case GUMBO_TAG_DATA:
    case GUMBO_TAG_DFN: case GUMBO_TAG_EM: case GUMBO_TAG_FONT: case GUMBO_TAG_I:
    case GUMBO_TAG_KBD: case GUMBO_TAG_MARK: case GUMBO_TAG_Q: case GUMBO_TAG_S:
    case GUMBO_TAG_SAMP: case GUMBO_TAG_SMALL: case GUMBO_TAG_SPAN: case GUMBO_TAG_STRONG:
    case GUMBO_TAG_SUB: case GUMBO_TAG_SUP: case GUMBO_TAG_TIME: case GUMBO_TAG_U:
    case GUMBO_TAG_VAR: case GUMBO_TAG_WBR: case GUMBO_TAG_LABEL: case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_BIG: case GUMBO_TAG_TT: case GUMBO_TAG_NOBR: case GUMBO_TAG_RUBY:
    case GUMBO_TAG_RB: case GUMBO_TAG_RT: case GUMBO_TAG_RP:
      return true;
    default:
      return false;
  }
}

// White space is only remembered when met and written just before the next visible character, so
// the result neither starts nor ends with it. "a", Break, " b" gives "a\nb", since a pending break
// outranks a plain space.
class TextCollector {
 public:
  void Text(const char* text) {
    for (const char* p = text; *p != '\0' && out_.size() < kMaxIndexedText; ++p) {
      const char c = *p;
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
        pendingSpace_ = true;
        continue;
      }
      if (pendingSpace_ && !out_.empty()) out_ += breakPending_ ? '\n' : ' ';
      pendingSpace_ = breakPending_ = false;
      out_ += c;
    }
  }
  // Both flags are needed: Text looks at breakPending_ only when pendingSpace_ is set.
  void Break() { pendingSpace_ = breakPending_ = true; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  bool pendingSpace_ = false;
  bool breakPending_ = false;
};

void TitleText(const GumboNode* head, TextCollector& out) {
  const GumboVector& children = head->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type != GUMBO_NODE_ELEMENT || child->v.element.tag != GUMBO_TAG_TITLE) continue;
    const GumboVector& parts = child->v.element.children;
    for (unsigned j = 0; j < parts.length; ++j) {
      auto* part = static_cast<const GumboNode*>(parts.data[j]);
      if (part->type == GUMBO_NODE_TEXT) out.Text(part->v.text.text);
    }
    out.Break();
  }
}

}  // namespace

bool ReadSnapshotText(const std::string& path, std::string& html, std::string& problem) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes, problem)) return false;
  // The size is tested first so that both bytes exist; the casts matter because a signed char
  // holding FF would compare as -1.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE) {
    problem = "not a snapshot file (no UTF-16 mark)";
    return false;
  }
  if (bytes.size() % 2 != 0) {
    problem = "cut short in the middle of a character";
    return false;
  }
  // A file holding nothing but the mark gives zero units and counts as read, with empty `html`.
  std::u16string units((bytes.size() - 2) / 2, u'\0');
  std::memcpy(units.data(), bytes.data() + 2, units.size() * 2);
  if constexpr (std::endian::native == std::endian::big) {
    // The bytes 41 00 load as 0x4100 on a big-endian machine and become 0x0041, "A", here.
    for (char16_t& u : units) u = static_cast<char16_t>((u >> 8) | (u << 8));
  }
  html = Utf16ToUtf8(units);
  return true;
}

std::string VisibleText(std::string_view html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (output == nullptr) return {};
  TextCollector out;
  // An explicit stack: a hostile page may nest elements far deeper than a call stack allows.
  struct Step {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Step> stack{{output->root, 0}};
  while (!stack.empty()) {
    Step& step = stack.back();
    const GumboNode* node = step.node;
    // Reading v.element is valid for the root and for whatever is pushed below, as only element
    // nodes get onto the stack.
    const GumboVector& children = node->v.element.children;
    if (step.next >= children.length) {
      if (!IsInline(node->v.element.tag)) out.Break();
      stack.pop_back();
      continue;
    }
    // The index moves on before the push, which may reallocate the stack and leave `step`
    // dangling; `step` must not be used after it.
    auto* child = static_cast<const GumboNode*>(children.data[step.next++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        out.Text(child->v.text.text);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboTag tag = child->v.element.tag;
        if (tag == GUMBO_TAG_HEAD) TitleText(child, out);
        // The mere presence of the "hidden" attribute drops the element with all its content,
        // whatever its value.
        if (child->type == GUMBO_NODE_TEMPLATE || IsHiddenContent(tag) ||
            gumbo_get_attribute(&child->v.element.attributes, "hidden") != nullptr)
          break;
        if (!IsInline(tag)) out.Break();
        stack.push_back({child, 0});
        break;
      }
      default:
        break;
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return out.Take();
}

SnapshotWords ExtractSnapshotWords(const std::string& path) {
  SnapshotWords words;
  std::string html;
  if (!ReadSnapshotText(path, html, words.problem)) return words;
  words.text = VisibleText(html);
  // A page without visible text also gets here, so an empty `text` does not mean failure;
  // `decoded` tells the two apart.
  words.decoded = true;
  return words;
}

}  // namespace stashwell::search
