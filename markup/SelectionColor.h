#pragma once
// Whether every selected piece of text shows one colour: the engine's colour query answers for a
// mixed selection too, so the toggles decide "one colour throughout" themselves, and a partly
// coloured selection is painted rather than cleared.

#include <cstdint>

#include "platform/dom/DomDocument.h"

namespace stashwell::markup {

// True when every non-blank piece of the selection's text shows `color` (0x00BBGGRR) as its text
// colour, or as the background it sits on (background); true for a collapsed selection, false
// without one. Runs as one script of the add-on's in its isolated world (AddOnScript.h).
bool SelectionColorThroughout(const dom::DomDocument& document, bool background, uint32_t color);

}  // namespace stashwell::markup
