#include "capture/PageSnapshotScript.h"

namespace stashwell::capture {

// Plain JavaScript: one walk in the engine is far cheaper than a C++ call per node. It reads the
// live document only and changes only its own copy.
const char kPageSnapshotScript[] = R"js((function (nonce, noteMarker, webPage) {
'use strict';
const kMaxResources = 100000;
const kMaxFrameDepth = 4;
const kMaxImportDepth = 16;
const kXlink = 'http://www.w3.org/1999/xlink';
const resources = [];
const indexOf = new Map();

function token(address, contexts) {
  let index = indexOf.get(address);
  if (index === undefined) {
    if (resources.length >= kMaxResources) return null;
    index = resources.length;
    resources.push(address);
    indexOf.set(address, index);
  }
  return nonce + contexts + index + '_';
}
function absolute(address, base) {
  if (typeof address !== 'string' || address === '') return null;
  try { return new URL(address, base).href; } catch (e) { return null; }
}
// data: and blob: addresses are already inside the page; other schemes (the note images) are the
// add-on's own and stay as they are.
function inlinable(address) { return address !== null && /^(https?|ftp|file):/i.test(address); }
function tokenFor(address, base, contexts) {
  const full = absolute(address, base);
  return inlinable(full) ? token(full, contexts) : null;
}

function unescapeCss(text) {
  return text.replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?|\\([^\n])/g, (m, hex, ch) => {
    if (!hex) return ch;
    const cp = parseInt(hex, 16);
    return cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) ? String.fromCodePoint(cp)
                                                                    : '\uFFFD';
  });
}
const kUrl = /url\(\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'|([^"'()\s]*))\s*\)/gi;
function rewriteCss(text, base, contexts) {
  if (!/url\(/i.test(text)) return text;
  return text.replace(kUrl, (match, dq, sq, bare) => {
    const raw = unescapeCss(dq !== undefined ? dq : sq !== undefined ? sq : bare);
    if (raw === '' || raw[0] === '#') return match;  // a reference into the document itself
    const t = tokenFor(raw, base, 'c' + contexts);
    return t === null ? match : 'url("' + t + '")';
  });
}
// A style element's text ends at the first "</style"; a sheet's text must not end it early.
function guardStyle(text) { return text.replace(/<\/(style)/gi, '<\\/$1'); }

// The sheet as the engine holds it (rules a script inserted included), its imports written in.
function sheetText(sheet, contexts, depth, seen) {
  let rules = null;
  try { rules = sheet.cssRules; } catch (e) { return null; }  // another origin's sheet
  if (!rules) return null;
  const base = sheet.href || (sheet.ownerNode && sheet.ownerNode.baseURI) || document.baseURI;
  const parts = [];
  for (let i = 0; i < rules.length; ++i) {
    const rule = rules[i];
    if (rule instanceof CSSImportRule) {
      const media = rule.media ? rule.media.mediaText : '';
      let inner = null;
      if (rule.styleSheet && depth < kMaxImportDepth && !seen.has(rule.styleSheet)) {
        seen.add(rule.styleSheet);
        inner = sheetText(rule.styleSheet, contexts, depth + 1, seen);
      }
      if (inner !== null) {
        parts.push(media ? '@media ' + media + ' {\n' + inner + '\n}' : inner);
      } else {
        const t = tokenFor(rule.href, base, 'c' + contexts);
        parts.push(t === null ? rule.cssText
                              : '@import url("' + t + '")' + (media ? ' ' + media : '') + ';');
      }
      continue;
    }
    parts.push(rewriteCss(rule.cssText, base, contexts));
  }
  return parts.join('\n');
}

// srcset candidates as [address, descriptor].
function parseSrcset(text) {
  const out = [];
  let i = 0;
  const n = text.length;
  while (i < n) {
    while (i < n && /[\s,]/.test(text[i])) ++i;
    if (i >= n) break;
    let start = i;
    while (i < n && !/\s/.test(text[i])) ++i;
    let address = text.slice(start, i);
    let descriptor = '';
    if (/,$/.test(address)) {
      address = address.replace(/,+$/, '');
    } else {
      start = i;
      while (i < n && text[i] !== ',') ++i;
      descriptor = text.slice(start, i).trim();
      ++i;
    }
    out.push([address, descriptor]);
  }
  return out;
}

function serializeDocument(doc, contexts, depth, withBase) {
  const source = doc.documentElement;
  if (!source) return '';
  const inert = doc.implementation.createHTMLDocument('');
  const root = inert.importNode(source, true);
  const pair = (selector) => [source.querySelectorAll(selector), root.querySelectorAll(selector)];
  const attr = 'a' + contexts;

  // The note boxes keep their handlers and images as the note script made them.
  const noteParts = new Set();
  for (const box of root.querySelectorAll('[id=annotation]')) {
    noteParts.add(box);
    if (box.nextElementSibling) noteParts.add(box.nextElementSibling);
  }
  const inNote = (element) => {
    for (let e = element; e; e = e.parentElement) if (noteParts.has(e)) return true;
    return false;
  };

  // What the reader typed or chose; passwords and chosen files stay out.
  let [live, copy] = pair('input');
  for (let i = 0; i < live.length; ++i) {
    const type = String(live[i].type || '').toLowerCase();
    if (type === 'checkbox' || type === 'radio') {
      copy[i].toggleAttribute('checked', live[i].checked);
    } else if (type !== 'password' && type !== 'file' && live[i].value !== live[i].getAttribute('value')) {
      copy[i].setAttribute('value', live[i].value);
    }
  }
  [live, copy] = pair('textarea');
  for (let i = 0; i < live.length; ++i) {
    if (copy[i].textContent !== live[i].value) copy[i].textContent = live[i].value;
  }
  [live, copy] = pair('select');
  for (let i = 0; i < live.length; ++i) {
    const from = live[i].options, to = copy[i].options;
    for (let j = 0; j < from.length && j < to.length; ++j) to[j].toggleAttribute('selected', from[j].selected);
  }

  // Images: the candidate the engine chose, with its descriptor, so that it keeps its size.
  [live, copy] = pair('img');
  for (let i = 0; i < live.length; ++i) {
    const from = live[i], to = copy[i];
    if (inNote(to)) continue;
    const chosen = absolute(from.currentSrc || from.getAttribute('src') || '', from.baseURI);
    if (!inlinable(chosen)) continue;
    const sets = [];
    const picture = from.parentElement && from.parentElement.localName === 'picture' ? from.parentElement : null;
    if (picture) for (const s of picture.querySelectorAll(':scope > source')) sets.push(s);
    sets.push(from);
    let descriptor = '', sizes = null;
    found: for (const s of sets) {
      for (const [address, d] of parseSrcset(s.getAttribute('srcset') || '')) {
        if (absolute(address, s.baseURI) === chosen) { descriptor = d; sizes = s.getAttribute('sizes'); break found; }
      }
    }
    const t = token(chosen, attr);
    if (t === null) continue;
    to.setAttribute('src', t);
    if (descriptor && descriptor !== '1x') to.setAttribute('srcset', t + ' ' + descriptor);
    else to.removeAttribute('srcset');
    if (/w$/.test(descriptor) && sizes) to.setAttribute('sizes', sizes);
    else to.removeAttribute('sizes');
    to.removeAttribute('loading');
    if (to.parentElement && to.parentElement.localName === 'picture')
      for (const s of to.parentElement.querySelectorAll(':scope > source')) s.remove();
  }
  [live, copy] = pair('image');  // SVG images
  for (let i = 0; i < live.length; ++i) {
    const plain = live[i].hasAttribute('href');
    const href = plain ? live[i].getAttribute('href') : live[i].getAttributeNS(kXlink, 'href');
    const t = tokenFor(href, live[i].baseURI, attr);
    if (t === null) continue;
    if (plain) copy[i].setAttribute('href', t);
    else copy[i].setAttributeNS(kXlink, 'xlink:href', t);
  }
  for (const [selector, name] of [['link[rel~=icon]', 'href'], ['link[rel~=apple-touch-icon]', 'href'],
                                  ['input[src]', 'src'], ['video[poster]', 'poster'],
                                  ['[background]', 'background']]) {
    [live, copy] = pair(selector);
    for (let i = 0; i < live.length; ++i) {
      if (inNote(copy[i])) continue;
      const t = tokenFor(live[i].getAttribute(name), live[i].baseURI, attr);
      if (t !== null) copy[i].setAttribute(name, t);
    }
  }

  // Frames of the page's own origin, written in whole.
  [live, copy] = pair('iframe');
  for (let i = 0; i < live.length; ++i) {
    let inner = null;
    try { inner = live[i].contentDocument; } catch (e) {}
    if (!inner || !inner.documentElement || depth >= kMaxFrameDepth) continue;
    const framed = /^(https?|ftp|file):/i.test(inner.baseURI);
    copy[i].setAttribute('srcdoc', serializeDocument(inner, attr, depth + 1, framed));
    copy[i].removeAttribute('src');
  }

  // Style elements: their text, or the engine's rules when a script wrote them or they import.
  [live, copy] = pair('style');
  for (let i = 0; i < live.length; ++i) {
    if (inNote(copy[i])) continue;
    const own = live[i].textContent;
    const sheet = live[i].sheet;
    let text = null;
    if (sheet && (own.trim() === '' || /@import/i.test(own)))
      text = sheetText(sheet, contexts, 0, new Set([sheet]));
    if (text === null) text = rewriteCss(own, live[i].baseURI, contexts);
    if (text !== own) copy[i].textContent = guardStyle(text);
  }
  // Linked sheets become style elements; one that cannot be read is kept by its bytes.
  [live, copy] = pair('link');
  for (let i = 0; i < live.length; ++i) {
    const from = live[i];
    if (!/(^|\s)stylesheet(\s|$)/i.test(from.getAttribute('rel') || '')) continue;
    const sheet = from.sheet;
    const text = sheet && !sheet.disabled ? sheetText(sheet, contexts, 0, new Set([sheet])) : null;
    if (text !== null) {
      const style = inert.createElement('style');
      const media = from.getAttribute('media');
      if (media) style.setAttribute('media', media);
      style.textContent = guardStyle(text);
      copy[i].replaceWith(style);
    } else {
      const t = tokenFor(from.getAttribute('href'), from.baseURI, attr);
      if (t !== null) copy[i].setAttribute('href', t);
      copy[i].removeAttribute('integrity');
    }
  }
  for (const element of [root, ...root.querySelectorAll('[style]')]) {
    if (!element.hasAttribute('style') || inNote(element)) continue;
    const own = element.getAttribute('style');
    const text = rewriteCss(own, doc.baseURI, attr);
    if (text !== own) element.setAttribute('style', text);
  }
  if (doc.adoptedStyleSheets && doc.adoptedStyleSheets.length) {
    const head = root.querySelector('head') || root;
    for (const sheet of doc.adoptedStyleSheets) {
      const text = sheetText(sheet, contexts, 0, new Set([sheet]));
      if (text === null) continue;
      const style = inert.createElement('style');
      style.textContent = guardStyle(text);
      head.appendChild(style);
    }
  }

  // The page's own scripts do not run in the snapshot; the note script does.
  let keptNote = false;
  for (const script of root.querySelectorAll('script')) {
    if (!keptNote && !script.hasAttribute('src') && script.textContent.indexOf(noteMarker) >= 0) {
      keptNote = true;
      continue;
    }
    script.remove();
  }
  const handlers = inert.evaluate(".//*[@*[starts-with(name(), 'on')]]", root, null,
                                  XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  const withHandlers = [root];
  for (let i = 0; i < handlers.snapshotLength; ++i) withHandlers.push(handlers.snapshotItem(i));
  for (const element of withHandlers) {
    if (inNote(element)) continue;
    for (const name of element.getAttributeNames())
      if (/^on/i.test(name)) element.removeAttribute(name);
  }
  for (const element of root.querySelectorAll(
           'meta[http-equiv=refresh i], link[rel~=preload], link[rel~=modulepreload], link[rel~=prefetch]'))
    element.remove();

  let doctype = '';
  if (doc.doctype) doctype = new XMLSerializer().serializeToString(doc.doctype);
  let base = '';
  if (withBase) {
    const element = inert.createElement('base');
    element.setAttribute('href', doc.baseURI);
    base = element.outerHTML;
  }
  return doctype + base + root.outerHTML;
}

const text = serializeDocument(document, '', 0, webPage);
const wellFormed = typeof text.isWellFormed === 'function' ? text.isWellFormed() : true;
let units = null;
if (!wellFormed) {
  units = new Uint16Array(text.length);
  for (let i = 0; i < text.length; ++i) units[i] = text.charCodeAt(i);
}
let title = String(document.title || '');
if (typeof title.toWellFormed === 'function') title = title.toWellFormed();
title = title.replace(/\0/g, '\uFFFD');
return {text, wellFormed, units, title, resources};
}))js";

}  // namespace stashwell::capture
