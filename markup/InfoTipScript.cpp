/*
 * Holds the note script as numbered pieces of text and joins them into one block, with or without
 * replacements for this engine. The pieces are constant: MendedPiece edits a copy of one,
 * InfoTipScriptWithoutMendsOf joins the results, and InfoTipScript keeps the fully mended text for
 * later calls. Piece numbers start at 1, so piece n is kPieces[n - 1]. The marker is taken from
 * the unmended pieces, so it is found in the inserted block only as long as kMends has no entry
 * for piece 8.
 */
#include "markup/InfoTipScript.h"

#include <array>

namespace stashwell::markup {
namespace {

// The pieces are joined with no separator and hold no line breaks, so the script is one long line:
// a // comment in one piece would swallow the rest. The handlers share global variables. beginDrag
// stores the pointer and box positions, and move adds the pointer's travel: a box at 100px,
// pressed at clientX 150 and dragged to 170, goes to 100 + 170 - 150 = 120. The "+ 0" in beginDrag
// turns an empty position into "0", which parseInt can read, and "100px0" still reads as 100.
constexpr std::array<std::string_view, kInfoTipScriptPieces> kPieces = {
    R"js(<SPAN>&nbsp;</SPAN><SCRIPT language='JavaScript' defer type="text/javascript">)js",  // 1
    R"js(var dragapproved = false; var sizeapproved = false; var x, y; var target;)js",       // 2
    R"js(function move(){var tmpXpos = temp1 + event.clientX - x; var tmpYpos = temp2 + event.clientY - y;)js",  // 3
    R"js(if(dragapproved){target.style.left = tmpXpos; target.style.top = tmpYpos; if(tmpXpos <= 10) target.style.left = 10;)js",  // 4
    R"js(if(tmpYpos <= 10) target.style.top = 10; return false;}} function beginDrag(object){target = object.parentElement;)js",  // 5
    R"js(dragapproved = true; temp1 = parseInt(target.style.left + 0); temp2 = parseInt(target.style.top + 0);)js",  // 6
    R"js(x = event.clientX; y = event.clientY; target.onmousemove = move; return false;})js",  // 7
    R"js(function stopDrag(object){dragapproved = false;})js",                                 // 8
    R"js(function size(){ if(sizeapproved){ var sizeX = size1 + event.clientX - x; var sizeY = size2 + event.clientY - y;)js",  // 9
    R"js(if(sizeX <= 10) sizeX = 10; if(sizeY <= 10) sizeY = 10; target.style.width = sizeX + 'px'; target.style.height = sizeY + 'px';}})js",  // 10
    R"js(function beginSize(object){object = object.parentElement.parentElement; posX = object.offsetLeft; posY = object.offsetTop;)js",  // 11
    R"js(scrollLeft = document.body.scrollLeft; if(scrollLeft == 0) scrollLeft = document.documentElement.scrollLeft;)js",  // 12
    R"js(scrollTop = document.body.scrollTop; if(scrollTop == 0) scrollTop = document.documentElement.scrollTop;)js",  // 13
    R"js(newXsize = event.x + scrollLeft; newYsize = event.y + scrollTop;)js",  // 14
    R"js(newXsize = newXsize - posX; newYsize = newYsize - posY;if(newXsize <= 150) newXsize = 150;)js",  // 15
    R"js(if(newYsize <= 60)  newYsize = 60; object.style.width = newXsize; object.style.height = newYsize; var children = object.children;)js",  // 16
    R"js(children[0].style.width = newXsize; children[2].cols = newXsize/6; children[2].rows = (newYsize - parseInt(children[0].style.height))/16;)js",  // 17
    R"js(return false;})js",  // 18
    R"js(function stopSize(){ sizeapproved = false; } function onFocus(object){ var elements = document.getElementsByName('annotation');)js",  // 19
    R"js(for(var i = 0, count = elements.length; i < count; i++){ elements[i].style.zIndex = 100; } object.style.zIndex = 101;})js",  // 20
    R"js(function onLoad(object){ x = event.clientX + document.body.scrollLeft; y = event.clientY + document.body.scrollTop;)js",  // 21
    R"js(object.style.left = x; object.style.top = y;})js",  // 22
    R"js(function onDrag(object) { object = object.parentElement; x = event.clientX + document.body.scrollLeft;)js",  // 23
    R"js(y = event.clientY + document.body.scrollTop; object.style.width = object.style.width + object.style.width + object.style.left - x;)js",  // 24
    R"js(object.style.height = object.style.height + object.style.height + object.style.top - y; })js",  // 25
    R"js(function onHide(object){ object = object.parentElement.parentElement.parentElement; object.style.display = 'none';)js",  // 26
    R"js(x = object.style.left; y = object.style.top; object = object.nextSibling; object.style.left = x; object.style.top = y;)js",  // 27
    R"js(object.style.display = 'block'; })js",  // 28
    R"js(function onClose(object) { object = object.parentElement; while(object.hasChildNodes()){ object.removeChild(object.lastChild);})js",  // 29
    R"js(object = object.parentElement; object.removeChild(object.lastChild); object = object.parentElement; object.removeChild(object.lastChild);)js",  // 30
    R"js(while(object.hasChildNodes()){ object.removeChild(object.lastChild); } objectParent = object.parentElement; objectSibling = object.nextSibling;)js",  // 31
    R"js(objectParent.removeChild(object); objectParent.removeChild(objectSibling);})js",  // 32
    R"js(function onShow(object) { object = object.parentElement; object.style.display = 'none'; x = object.style.left; y = object.style.top;)js",  // 33
    R"js(object = object.previousSibling; object.style.left = x; object.style.top = y; object.style.display = 'block';} </SCRIPT>)js",  // 34
};

// Mends for this engine, each the smallest change that makes one behaviour of the note box work:
// - a unitless length ("style.left = 100") is ignored in standards mode, so the drag (pieces 4, 5)
//   and the resize (pieces 16, 17) write "px" lengths;
// - getElementsByName does not find elements by id here, so the focus rule (piece 19) looks the
//   boxes up by their id;
// - the leading SPAN (piece 1) is there so that an older engine kept a SCRIPT inserted first in
//   markup; here it is an inline line box before the page's first block and pushes the whole page
//   down a line, so it is kept but hidden.
struct Mend {
  int piece;
  // Must match the piece's text exactly, spaces included; only the first occurrence is replaced.
  std::string_view from;
  std::string_view to;
};
// Entries for one piece apply from top to bottom, each searching the text the earlier ones left.
// The piece numbers are listed again by hand in kMendedPieces in the header, so an entry for
// another piece must be added there too.
constexpr Mend kMends[] = {
    {1, "<SPAN>&nbsp;</SPAN>", "<SPAN style='display: none'>&nbsp;</SPAN>"},
    {4, "target.style.left = tmpXpos;", "target.style.left = tmpXpos + 'px';"},
    {4, "target.style.top = tmpYpos;", "target.style.top = tmpYpos + 'px';"},
    {4, "target.style.left = 10;", "target.style.left = '10px';"},
    {5, "target.style.top = 10;", "target.style.top = '10px';"},
    {16, "object.style.width = newXsize;", "object.style.width = newXsize + 'px';"},
    {16, "object.style.height = newYsize;", "object.style.height = newYsize + 'px';"},
    {17, "children[0].style.width = newXsize;", "children[0].style.width = newXsize + 'px';"},
    {19, "document.getElementsByName('annotation')", "document.querySelectorAll('#annotation')"},
};

// Applies the mends to a copy; a piece with no entry, such as 2, comes back unchanged. The index
// is not checked here, so callers must keep it from 1 to kInfoTipScriptPieces.
std::string MendedPiece(int index) {
  std::string piece(kPieces[index - 1]);
  for (const Mend& mend : kMends) {
    if (mend.piece != index) continue;
    size_t at = piece.find(mend.from);
    // A text that is not found is skipped without a report, so rewording a piece can silently
    // switch off its mend.
    if (at != std::string::npos) piece.replace(at, mend.from.size(), mend.to);
  }
  return piece;
}

}  // namespace

// The view points into static text and stays valid while the program runs; 0 or 35 gives an empty
// view.
std::string_view InfoTipScriptPiece(int index) {
  if (index < 1 || index > kInfoTipScriptPieces) return {};
  return kPieces[index - 1];
}

std::string OriginalInfoTipScript() {
  std::string text;
  for (std::string_view piece : kPieces) text += piece;
  return text;
}

const std::string& InfoTipScript() {
  // No piece has number 0, so none is left unmended. The text is built on the first call, and
  // callers share this one string.
  static const std::string text = InfoTipScriptWithoutMendsOf(0);
  return text;
}

// With index 4, piece 4 goes in as written while 1, 5, 16, 17 and 19 are still mended. An index
// that has no mends gives the same text as InfoTipScript.
std::string InfoTipScriptWithoutMendsOf(int index) {
  std::string joined;
  for (int i = 1; i <= kInfoTipScriptPieces; ++i) {
    joined += i == index ? std::string(kPieces[i - 1]) : MendedPiece(i);
  }
  return joined;
}

std::string_view InfoTipScriptMarker() { return kPieces[7]; }

}  // namespace stashwell::markup
