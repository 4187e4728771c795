#pragma once
// The markup of one note box and the text that places it.

#include <string>
#include <string_view>

namespace stashwell::markup {

// The web folder of the note box images, ending with "/" (a build setting).
std::string_view AnnotationImageBase();
// The four images the markup refers to.
inline constexpr const char* kAnnotationImages[] = {"annotation-hide.png", "annotation-close.png",
                                                    "annotation-grippy.png",
                                                    "annotation-hidden.gif"};

// " left: Lpx;top: Tpx;" for a click at client point (x, y) with the page's scroll offsets; the
// box's corner sits two pixels above the click.
std::string NotePositionText(int x, int y, int scrollLeft, int scrollTop);

// One note box and, right after it, its folded marker, placed by `positionText`.
std::string NoteBoxMarkup(const std::string& positionText);

}  // namespace stashwell::markup
