#pragma once
// The characters XML 1.0 allows: tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD and
// U+10000-U+10FFFF. Anything else (C0 controls, U+FFFE, U+FFFF) makes a file that other XML tools
// refuse, so the collection stores U+FFFD in its place.

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace stashwell {

// `text` (valid UTF-8) with U+FFFD in place of each character XML 1.0 does not allow.
std::string ReplaceNonXmlCharacters(std::string_view text);
// True when valid UTF-8 `text` holds a character XML 1.0 does not allow.
bool HasNonXmlCharacters(std::string_view text);

// Passes serialised XML on to `next` with U+FFFD in place of each character XML 1.0 does not
// allow, whether written as it is or as a character reference ("&#01;", which pugixml writes for
// C0 controls). Call Finish() after the last write.
class XmlCharacterFilter : public pugi::xml_writer {
 public:
  explicit XmlCharacterFilter(pugi::xml_writer& next) : next_(next) {}
  void write(const void* data, std::size_t size) override;
  void Finish();

 private:
  void Filter(std::string_view text, bool last);

  pugi::xml_writer& next_;
  std::string held_;  // a possible sequence cut by the end of the last write
};

}  // namespace stashwell
