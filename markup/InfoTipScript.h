#pragma once
// The note script: the script block inserted once into a page so that its note boxes move,
// resize, fold and close. It is kept as the 34 pieces it was written in, plus the few mends this
// engine needs (see InfoTipScript.cpp); piece 8 is left exactly as it is, because it is the mark by
// which a page that already carries the script is recognised.

#include <string>
#include <string_view>

namespace stashwell::markup {

inline constexpr int kInfoTipScriptPieces = 34;

// Piece `index` (1 to 34) as originally written, without the mends.
std::string_view InfoTipScriptPiece(int index);
// The 34 pieces as originally written, joined (3437 characters).
std::string OriginalInfoTipScript();
// The script block the add-on inserts: the pieces with this engine's mends.
const std::string& InfoTipScript();
// The script block with the mends of piece `index` left out: what each mend is for can be seen
// by what stops working without it.
std::string InfoTipScriptWithoutMendsOf(int index);
// The pieces this engine mends.
inline constexpr int kMendedPieces[] = {1, 4, 5, 16, 17, 19};
// Piece 8, "function stopDrag(object){dragapproved = false;}".
std::string_view InfoTipScriptMarker();

}  // namespace stashwell::markup
