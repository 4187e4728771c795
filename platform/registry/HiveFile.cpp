/*
 * Turns a tree of registry keys into XML text and back. Writing walks the tree recursively,
 * putting the values of a key before its subkeys; reading walks the elements in whatever order
 * they stand and builds the tree as it goes. Reading is all or nothing: the first bad element sets
 * the error text, each level returns false, and the caller gets null rather than a partial tree.
 * The two type-name tables and the two hex helpers must stay inverses of each other, or written
 * hives no longer read back.
 */
#include "platform/registry/HiveFile.h"

#include <pugixml.hpp>

#include <charconv>
#include <sstream>

namespace stashwell::registry {
namespace {

const char* TypeName(ValueType type) {
  switch (type) {
    case ValueType::String: return "string";
    case ValueType::ExpandString: return "expand";
    case ValueType::Binary: return "binary";
    case ValueType::Dword: return "dword";
  }
  return "string";
}

// A type name that is missing here makes ParseHive refuse the whole document, not just the one
// value.
std::optional<ValueType> TypeFromName(std::string_view name) {
  if (name == "string") return ValueType::String;
  if (name == "expand") return ValueType::ExpandString;
  if (name == "binary") return ValueType::Binary;
  if (name == "dword") return ValueType::Dword;
  return std::nullopt;
}

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The bytes are taken as unsigned because a negative char would index outside the digit table;
  // byte 0xAF gives "af".
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // from_chars stops without an error at the first character that is not a digit, so "1g" would
    // pass as 1 if the end were not checked too.
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    bytes += static_cast<char>(value);
  }
  return bytes;
}

void WriteKey(const RegistryKey& key, pugi::xml_node element) {
  for (const auto& [name, value] : key.values()) {
    pugi::xml_node v = element.append_child("value");
    v.append_attribute("name") = name.c_str();
    v.append_attribute("type") = TypeName(value.type);
    std::string text = value.type == ValueType::Dword    ? std::to_string(value.number)
                       : value.type == ValueType::Binary ? ToHex(value.data)
                                                         : value.data;
    // An empty string or binary value becomes an element without text, which ReadValue takes back
    // as empty data.
    if (!text.empty()) v.text().set(text.c_str());
  }
  for (const auto& child : key.subkeys()) {
    pugi::xml_node k = element.append_child("key");
    k.append_attribute("name") = child->name().c_str();
    WriteKey(*child, k);
  }
}

bool ReadValue(pugi::xml_node element, RegistryKey& key, std::string* error) {
  auto type = TypeFromName(element.attribute("type").value());
  // A missing type attribute reads as an empty string and so counts as an unknown type; a name
  // attribute that is present but empty is accepted.
  if (!element.attribute("name") || !type) {
    *error = "a value without a name or with an unknown type";
    return false;
  }
  std::string text = element.text().get();
  RegistryValue value{*type, {}, 0};
  if (*type == ValueType::Dword) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value.number);
    // Empty text, a number out of range and trailing characters such as in "12x" are all refused
    // here.
    if (ec != std::errc() || end != text.data() + text.size()) {
      *error = "a number value that is not a number";
      return false;
    }
  } else if (*type == ValueType::Binary) {
    auto bytes = FromHex(text);
    if (!bytes) {
      *error = "a binary value that is not hexadecimal";
      return false;
    }
    value.data = *bytes;
  } else {
    value.data = text;
  }
  key.SetValue(element.attribute("name").value(), std::move(value));
  return true;
}

// `depth` counts the keys above `key`; the hive's root is at 0.
bool ReadKey(pugi::xml_node element, RegistryKey& key, size_t depth, std::string* error) {
  for (pugi::xml_node child : element.children()) {
    // Comments and stray text between the elements are skipped, not treated as damage.
    if (child.type() != pugi::node_element) continue;
    std::string_view tag = child.name();
    if (tag == "value") {
      if (!ReadValue(child, key, error)) return false;
    } else if (tag == "key") {
      std::string name = child.attribute("name").value();
      if (name.empty() || name.find('\\') != std::string::npos || key.FindChild(name)) {
        *error = "a key with an empty, malformed or repeated name under \"" + key.name() + "\"";
        return false;
      }
      // Checked before the child is added, this bounds the recursion: a key at depth kMaxKeyDepth
      // may hold values but no further keys.
      if (depth == kMaxKeyDepth) {
        *error = "keys nested more than " + std::to_string(kMaxKeyDepth) + " levels deep";
        return false;
      }
      // The child joins the tree before it is filled, so a failure further down leaves it half
      // read; ParseHive then drops the whole tree.
      if (!ReadKey(child, *key.AddChild(name), depth + 1, error)) return false;
    } else {
      *error = "an unexpected element <" + std::string(tag) + ">";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string SerializeHive(const RegistryKey& root) {
  pugi::xml_document document;
  pugi::xml_node hive = document.append_child("hive");
  hive.append_attribute("name") = root.name().c_str();
  hive.append_attribute("version") = 1;
  WriteKey(root, hive);
  std::ostringstream out;
  document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

std::unique_ptr<RegistryKey> ParseHive(const std::string& text, std::string* error) {
  pugi::xml_document document;
  // Custom entities are never expanded; a value made only of blanks keeps them.
  pugi::xml_parse_result result = document.load_buffer(text.data(), text.size(),
                                                       pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!result) {
    *error = std::string("not well-formed XML (") + result.description() + " at byte " +
             std::to_string(result.offset) + ")";
    return nullptr;
  }
  pugi::xml_node hive = document.document_element();
  if (std::string_view(hive.name()) != "hive") {
    *error = "the document element is not <hive>";
    return nullptr;
  }
  auto root = std::make_unique<RegistryKey>(hive.attribute("name").value());
  if (!ReadKey(hive, *root, 0, error)) return nullptr;
  return root;
}

}  // namespace stashwell::registry
