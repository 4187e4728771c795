#pragma once
// The add-on's serialiser of a live document, run in its isolated world (the page's redefinitions
// of DOM methods do not reach it). It works on a copy of the document in a document without a
// window, so that nothing it changes loads, runs or shows in the live page.

namespace stashwell::capture {

// A function (nonce, noteMarker, webPage) returning
//   {text, wellFormed, units, title, resources}:
// text is the document type, the base element (web pages only), then the root element's markup
// with form state carried into it, the page's scripts and event handlers left out (the note
// script and the note boxes' handlers kept), linked and imported stylesheets written in as style
// elements, same-origin frames written into srcdoc. Every resource address the snapshot needs
// (images, srcset candidates, icons, SVG images, stylesheet url()s and fonts, sheets that cannot
// be read) is replaced by a token nonce + contexts + index + "_", the index into `resources`
// (absolute addresses) and the contexts the escapes a plain address needs there, innermost first:
// "a" an attribute value, "c" a CSS string; a linked sheet's style element holds a token whose
// contexts start with "s": the sheet's own text goes there, made safe for a style element.
// `wellFormed` is false when the text holds a lone
// surrogate; `units` then holds its UTF-16 code units (a Uint16Array). `title` is the document's
// title with lone surrogates and NUL as U+FFFD.
extern const char kPageSnapshotScript[];

}  // namespace stashwell::capture
