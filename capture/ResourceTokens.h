#pragma once
// Filling in the resource tokens of a page's snapshot text (see page::SavedText): each becomes
// the data: address of the resource's bytes, or, when they could not be had, the resource's own
// address escaped for where the token stands. No GTK, no WebKit.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stashwell::capture {

// "data:TYPE;base64,..." for `bytes`; TYPE is `mimeType` cut to the characters a media type
// has ("application/octet-stream" when nothing is left).
std::string DataAddress(std::string_view mimeType, std::string_view bytes);
// The same address as the UTF-16 little-endian units a snapshot file holds, made from the bytes
// in one pass.
std::string DataAddressUnits(std::string_view mimeType, std::string_view bytes);
// The text of units that DataAddressUnits made (every unit below 0x80).
std::string NarrowUnits(std::string_view units);

struct TokenUse {
  size_t index = 0;
  bool sheet = false;         // the token stands for the resource's text as a stylesheet ("s")
  size_t begin = 0, end = 0;  // where it stands in the text, nonce included
  std::string contexts;       // what it stands inside, innermost first (after "s" for a sheet)
};

// Every well-formed token of `nonce` in `text`, in order.
std::vector<TokenUse> FindResourceTokens(std::string_view text, std::string_view nonce);

// What stands in place of `use` when its resource is not written in as a data: address: for a
// sheet token `sheet` (the sheet's text, ready for a style element) when there is one, else an
// @import of `address`; for any other token `address`; escaped for the contexts around it.
std::string TokenText(const TokenUse& use, const std::string& address, const std::string* sheet);

// `text` with every well-formed token of `nonce` replaced: by inlined[i] when it holds a value,
// else by addresses[i] escaped for the token's contexts. A sheet token (contexts starting with
// "s", a style element's text) becomes sheets[i] (ready for a style element) when it holds a
// value, else an @import of addresses[i]; either escaped for the contexts outside it. Tokens with
// an index out of range and text that only looks like a token stay as they are. One pass, into
// one sized buffer.
std::string FillResourceTokens(std::string_view text, std::string_view nonce,
                               const std::vector<std::string>& addresses,
                               const std::vector<std::optional<std::string>>& inlined,
                               const std::vector<std::optional<std::string>>& sheets = {});

}  // namespace stashwell::capture
