#include "page/capture/PageSnapshotScript.h"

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

// Every element the snapshot may change matches one selector, so that the live document and its
// copy are each walked once and their matches pair up by position. Matching every handler
// attribute the engine knows would cost several times the walk, so only those the markup holds
// (an attribute serialises as ' name="') are asked for.
const kChangeSelector = 'input,textarea,select,img,image,iframe,style,link,script,meta,' +
                        'video[poster],[background],[style],[id=annotation]';
function changeSelector(html) {
  const names = new Set();
  const re = / (on[a-z][a-z0-9]*)="/gi;
  let m;
  while ((m = re.exec(html)) !== null) {
    const name = m[1].toLowerCase();
    if (name in HTMLElement.prototype || name in SVGElement.prototype || name in window ||
        name in Document.prototype)
      names.add(name);
  }
  return names.size ? kChangeSelector + ',' + [...names].map(n => '[' + n + ']').join(',')
                    : kChangeSelector;
}

function chosenImage(from, attr) {
  const chosen = absolute(from.currentSrc || from.getAttribute('src') || '', from.baseURI);
  if (!inlinable(chosen)) return null;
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
  if (t === null) return null;
  return (to) => {
    to.setAttribute('src', t);
    if (descriptor && descriptor !== '1x') to.setAttribute('srcset', t + ' ' + descriptor);
    else to.removeAttribute('srcset');
    if (/w$/.test(descriptor) && sizes) to.setAttribute('sizes', sizes);
    else to.removeAttribute('sizes');
    to.removeAttribute('loading');
    if (to.parentElement && to.parentElement.localName === 'picture')
      for (const s of to.parentElement.querySelectorAll(':scope > source')) s.remove();
  };
}

function serializeDocument(doc, contexts, depth, withBase) {
  const source = doc.documentElement;
  if (!source) return '';
  const attr = 'a' + contexts;
  const markup = source.outerHTML;
  const selector = changeSelector(markup);
  const live = source.querySelectorAll(selector);
  const edits = [];  // [index into the matches (-1: the root), change to make on the copy]
  let keptNote = false;

  // The note boxes keep their handlers, images and styles as the note script made them.
  const noteParts = new Set();
  const inNote = (element) => {
    for (let e = element; e; e = e.parentElement) if (noteParts.has(e)) return true;
    return false;
  };
  const commonEdits = (e, i) => {
    // The page's own event handlers do not run in the snapshot.
    const handlers = e.getAttributeNames().filter(n => /^on/i.test(n));
    if (handlers.length) edits.push([i, (to) => { for (const n of handlers) to.removeAttribute(n); }]);
    const own = e.getAttribute('style');
    if (own !== null) {
      const text = rewriteCss(own, doc.baseURI, attr);
      if (text !== own) edits.push([i, (to) => to.setAttribute('style', text)]);
    }
    for (const name of ['background', 'poster']) {
      if (!e.hasAttribute(name)) continue;
      const t = tokenFor(e.getAttribute(name), e.baseURI, attr);
      if (t !== null) edits.push([i, (to) => to.setAttribute(name, t)]);
    }
  };
  commonEdits(source, -1);

  for (let i = 0; i < live.length; ++i) {
    const e = live[i];
    if (e.id === 'annotation') {
      noteParts.add(e);
      if (e.nextElementSibling) noteParts.add(e.nextElementSibling);
    }
    const note = inNote(e);
    if (!note) commonEdits(e, i);
    const tag = e.localName;
    if (tag === 'input') {
      // What the reader typed or chose; passwords and chosen files stay out.
      const type = String(e.type || '').toLowerCase();
      if (type === 'checkbox' || type === 'radio') {
        const checked = e.checked;
        if (checked !== e.hasAttribute('checked')) edits.push([i, (to) => to.toggleAttribute('checked', checked)]);
      } else if (type !== 'password' && type !== 'file' && e.value !== e.getAttribute('value')) {
        const value = e.value;
        edits.push([i, (to) => to.setAttribute('value', value)]);
      }
      if (!note && e.hasAttribute('src')) {
        const t = tokenFor(e.getAttribute('src'), e.baseURI, attr);
        if (t !== null) edits.push([i, (to) => to.setAttribute('src', t)]);
      }
    } else if (tag === 'textarea') {
      const value = e.value;
      if (value !== e.textContent) edits.push([i, (to) => { to.textContent = value; }]);
    } else if (tag === 'select') {
      const selected = [...e.options].map(o => o.selected);
      if ([...e.options].some((o, j) => o.hasAttribute('selected') !== selected[j]))
        edits.push([i, (to) => { [...to.options].forEach((o, j) => o.toggleAttribute('selected', !!selected[j])); }]);
    } else if (tag === 'img' && !note) {
      const change = chosenImage(e, attr);
      if (change) edits.push([i, change]);
    } else if (tag === 'image' && !note) {
      const plain = e.hasAttribute('href');
      const t = tokenFor(plain ? e.getAttribute('href') : e.getAttributeNS(kXlink, 'href'), e.baseURI, attr);
      if (t !== null) edits.push([i, (to) => plain ? to.setAttribute('href', t) : to.setAttributeNS(kXlink, 'xlink:href', t)]);
    } else if (tag === 'iframe') {
      // Frames of the page's own origin, written in whole.
      let inner = null;
      try { inner = e.contentDocument; } catch (err) {}
      if (inner && inner.documentElement && depth < kMaxFrameDepth) {
        const html = serializeDocument(inner, attr, depth + 1, /^(https?|ftp|file):/i.test(inner.baseURI));
        edits.push([i, (to) => { to.setAttribute('srcdoc', html); to.removeAttribute('src'); }]);
      }
    } else if (tag === 'style' && !note) {
      // Their text, or the engine's rules when a script wrote them or they import.
      const own = e.textContent;
      const sheet = e.sheet;
      let text = null;
      if (sheet && (own.trim() === '' || /@import/i.test(own))) text = sheetText(sheet, contexts, 0, new Set([sheet]));
      if (text === null) text = rewriteCss(own, e.baseURI, contexts);
      if (text !== own) { const guarded = guardStyle(text); edits.push([i, (to) => { to.textContent = guarded; }]); }
    } else if (tag === 'link') {
      const rel = ' ' + (e.getAttribute('rel') || '').toLowerCase() + ' ';
      if (/\s(preload|modulepreload|prefetch)\s/.test(rel)) {
        edits.push([i, (to) => to.remove()]);
      } else if (/\sstylesheet\s/.test(rel)) {
        // Linked sheets become style elements holding a token for the sheet's own bytes, which
        // the UI side takes from the engine and writes in with their url()s and imports
        // resolved (another origin's sheets too); a sheet that is off or never loaded stays a
        // link to its bytes.
        const sheet = e.sheet;
        const t = sheet && !sheet.disabled ? tokenFor(sheet.href || e.getAttribute('href'), e.baseURI, 's' + contexts) : null;
        if (t !== null) {
          const media = e.getAttribute('media');
          edits.push([i, (to) => {
            const style = to.ownerDocument.createElement('style');
            if (media) style.setAttribute('media', media);
            style.textContent = t;
            to.replaceWith(style);
          }]);
        } else {
          const t = tokenFor(e.getAttribute('href'), e.baseURI, attr);
          if (t !== null) edits.push([i, (to) => { to.setAttribute('href', t); to.removeAttribute('integrity'); }]);
        }
      } else if (/\s(icon|apple-touch-icon)\s/.test(rel)) {
        const t = tokenFor(e.getAttribute('href'), e.baseURI, attr);
        if (t !== null) edits.push([i, (to) => to.setAttribute('href', t)]);
      }
    } else if (tag === 'script') {
      // The page's own scripts do not run in the snapshot; the note script does.
      if (!keptNote && !e.hasAttribute('src') && e.textContent.indexOf(noteMarker) >= 0) keptNote = true;
      else edits.push([i, (to) => to.remove()]);
    } else if (tag === 'meta') {
      if ((e.getAttribute('http-equiv') || '').toLowerCase() === 'refresh') edits.push([i, (to) => to.remove()]);
    }
  }
  const adopted = [];
  for (const sheet of doc.adoptedStyleSheets || []) {
    const text = sheetText(sheet, contexts, 0, new Set([sheet]));
    if (text !== null) adopted.push(guardStyle(text));
  }

  let html;
  if (edits.length === 0 && adopted.length === 0) {
    html = markup;  // nothing to change: no copy needed
  } else {
    // The copy lives in a document without a window: nothing in it loads or runs.
    const inert = doc.implementation.createHTMLDocument('');
    const root = inert.importNode(source, true);
    const copies = root.querySelectorAll(selector);
    for (const [i, change] of edits) {
      const to = i < 0 ? root : copies[i];
      if (to) change(to);
    }
    const head = root.querySelector('head') || root;
    for (const text of adopted) {
      const style = inert.createElement('style');
      style.textContent = text;
      head.appendChild(style);
    }
    html = root.outerHTML;
  }
  let doctype = '';
  if (doc.doctype) doctype = new XMLSerializer().serializeToString(doc.doctype);
  let base = '';
  if (withBase) {
    const element = doc.implementation.createHTMLDocument('').createElement('base');
    element.setAttribute('href', doc.baseURI);
    base = element.outerHTML;
  }
  return doctype + base + html;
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
