#include "markup/NoteBoxMarkup.h"

#include <cstdio>

#ifndef STASHWELL_ANNOTATION_IMAGE_BASE
#error "STASHWELL_ANNOTATION_IMAGE_BASE must be set by the build"
#endif

namespace stashwell::markup {

std::string_view AnnotationImageBase() { return STASHWELL_ANNOTATION_IMAGE_BASE; }

std::string NotePositionText(int x, int y, int scrollLeft, int scrollTop) {
  auto pixels = [](long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld%s", value, "px");
    return std::string(text);
  };
  std::string left = pixels(static_cast<long long>(x) + scrollLeft);
  std::string top = pixels(static_cast<long long>(y) + scrollTop - 2);
  return " left: " + left + ";top: " + top + ";";
}

std::string NoteBoxMarkup(const std::string& positionText) {
  const std::string base(AnnotationImageBase());
  std::string m;
  m += "<div id = 'annotation' style='border: 1px solid rgb(135, 130, 68); padding: 0pt; "
       "background-color: rgb(255, 245, 128);";
  m += "display: block; position: absolute; opacity: 0.7; z-index: 100;";
  m += positionText;
  m += " width: 180px; height:90px' onFocusIn = 'onFocus(this)'>";
  m += "<div style='font-family: Arial,Lucida Grande,FreeSans,sans; font-size: 11px; cursor:move; "
       "border-color: rgb(135, 130, 68);";
  m += "border-bottom: 1px solid rgb(135, 130, 68); padding: 1px 0pt 1px 1px; display: block; "
       "background-color: rgb(192, 184, 96);";
  // The handler passes beginDrag's "return false" on, so that the press starts no text selection
  // and dragging does not select the page under the pointer.
  m += "height: 15px; width: 180px;' onmousedown = 'return beginDrag(this);' onmouseup = "
       "'stopDrag();'>";
  m += "Info tips <div style='display: block; position: absolute; right: 1px; top: 2px; cursor: "
       "pointer;'> <img title='Hide Annotation'";
  m += "src='" + base + "annotation-hide.png' onclick = 'onHide(this);'>";
  m += "<img title='Close Annotation' src='" + base +
       "annotation-close.png' onclick = "
       "'onClose(this);'>";
  m += "</div> </div> <div style='display: block; position: absolute; right: 0px; bottom: -4px; "
       "cursor: se-resize;'>";
  m += "<img src='" + base + "annotation-grippy.png' onDrag = 'beginSize(this);'> </div>";
  m += "<textarea style='border: medium none ; margin: 3px 3px 5px; font-family: sans-serif; "
       "font-size: 12px; background-color:";
  // A column here is wider than the 6 pixels the box's sizes count with, so the text area is held
  // inside the box; its own resize grip would stretch it out of the box, the box has one.
  m += "rgb(255, 245, 128); overflow:auto; resize: none; box-sizing: border-box; max-width: "
       "calc(100% - 6px)' rows='4' cols='30' wrap='soft'></textarea>";
  // The box and its folded marker are written with nothing between them: the script finds one
  // from the other as next and previous sibling, and a text node between them would be that
  // sibling on this engine.
  m += "</div><div style='padding: 0pt; display: none; position: absolute; cursor: pointer; left: "
       "197px; top: 127px; z-index: 102;'>";
  m += "<img title='Expand Annotation' src='" + base +
       "annotation-hidden.gif' onclick = "
       "'onShow(this);'></div>";
  return m;
}

}  // namespace stashwell::markup
