#pragma once
// Whether every selected piece of text shows one colour: the engine's colour query answers for a
// mixed selection too, so the toggles decide "one colour throughout" themselves, and a partly
// coloured selection is painted rather than cleared.

#include <cstdint>

#include "page/dom/DomDocument.h"

namespace stashwell::markup {

// True when every non-blank piece of the selection's text shows `color` (0x00BBGGRR) as its text
// colour, or as the background it sits on (background); false when the selection holds no such
// text. Runs as one script of the add-on's in its isolated world (AddOnScript.h).
bool SelectionColorThroughout(const dom::DomDocument& document, bool background, uint32_t color);

// After the engine painted the selection: wraps each selected text that still does not show
// `color` (a link keeps its style sheet's colour) in a mark of the engine's kind (a FONT colour,
// an inline background), which the clearing walk takes off again; the selection then spans the
// selected texts. The number of texts wrapped, -1 when the script did not run.
int FillSelectionColor(const dom::DomDocument& document, bool background, uint32_t color);

}  // namespace stashwell::markup
