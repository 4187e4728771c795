/*
 * Evaluates one script in the isolated world and drives the single function it yields with an
 * action word and a flag; the number that comes back is the status for the caller. Inside the
 * script, locate climbs from an event's target to the note it belongs to and names the part hit,
 * and that kind decides whether a handler drags, resizes, folds, closes or leaves the event alone.
 * A press stores the drag in a variable that the move and release handlers share. Installing adds
 * the listeners, settling prepares the box just inserted at the start of the body, and the pointer
 * action swaps one style sheet in or out.
 */
#include "page/markup/NoteBoxBehaviour.h"

#include "page/markup/AddOnScript.h"

namespace stashwell::markup {

using dom::JsValue;

namespace {

// Goes to AddOnFunction together with the script. The script keeps its state (installed, drag,
// armedSheet) in the closure of the function it yields, so calls for one document have to reach
// the same function object. A second evaluation would start with installed false and add the
// listeners again, and it could not take out a sheet that an earlier one had adopted, because it
// tells that sheet by object identity.
constexpr char kBehaviourName[] = "__stashwellNoteBehaviour";

// The parts of a note are found by the structure the box markup builds (NoteBoxMarkup.cpp): the
// box (id "annotation") holds the title bar, the grip's holder and the text area; the title bar's
// first child holds the fold and close images; the folded marker follows the box directly.
//
// Only the reader's own events are handled (isTrusted): a page's scripted events, and the note
// script's own handlers for snapshots opened elsewhere, stay as they are. The handlers sit on the
// window in the capture phase and stop the event there for the parts they handle, so the script's
// inline handlers (where the page lets them run) do not act a second time.
constexpr char kBehaviourScript[] = R"js((function () {
  'use strict';
  const EDGE = 10, MIN_WIDTH = 150, MIN_HEIGHT = 60, BASE_Z = 100, TOP_Z = 2147483645;
  const px = v => parseInt(v, 10) || 0;
  const isBox = e => e instanceof HTMLDivElement && e.id === 'annotation';
  function markerOf(box) {
    const m = box.nextElementSibling;
    return m instanceof HTMLDivElement && !isBox(m) &&
        m.firstElementChild instanceof HTMLImageElement ? m : null;
  }
  function part(box, marker, path) {
    if (marker) return {kind: path[0] === marker.firstElementChild ? 'expand' : 'marker', box, marker};
    const title = box.children[0], grip = box.children[1], m = markerOf(box);
    if (title && path[0] === title) {
      const icons = title.firstElementChild;
      if (icons && path[1] === icons) {
        if (path[2] && path[2] === icons.children[0]) return {kind: 'hide', box, marker: m};
        if (path[2] && path[2] === icons.children[1]) return {kind: 'close', box, marker: m};
        return {kind: 'icons', box, marker: m};
      }
      return {kind: 'title', box, marker: m};
    }
    if (grip && path[0] === grip) return {kind: 'grip', box, marker: m};
    return {kind: 'inside', box, marker: m};
  }
  // Which part of which note `node` belongs to, or null.
  function locate(node) {
    const path = [];
    for (let e = node instanceof Element ? node : node && node.parentElement; e; e = e.parentElement) {
      if (isBox(e)) return part(e, null, path);
      const prev = e.previousElementSibling;
      if (prev && isBox(prev) && markerOf(prev) === e) return part(prev, e, path);
      path.unshift(e);
    }
    return null;
  }

  let drag = null;
  function move(event) {
    const b = drag.box;
    b.style.left = Math.max(EDGE, drag.left + event.clientX - drag.x) + 'px';
    b.style.top = Math.max(EDGE, drag.top + event.clientY - drag.y) + 'px';
  }
  function size(event) {
    const b = drag.box, title = b.children[0], area = b.children[2];
    const w = Math.max(MIN_WIDTH, event.clientX + scrollX - b.offsetLeft);
    const h = Math.max(MIN_HEIGHT, event.clientY + scrollY - b.offsetTop);
    b.style.width = w + 'px';
    b.style.height = h + 'px';
    if (title) title.style.width = w + 'px';
    if (area instanceof HTMLTextAreaElement) {
      area.cols = Math.max(1, Math.floor(w / 6));
      area.rows = Math.max(1, Math.floor((h - px(title && title.style.height)) / 16));
    }
  }
  function end(event) {
    if (!drag || (event && event.pointerId !== drag.id)) return;
    const d = drag;
    drag = null;
    try {
      if (d.handle.hasPointerCapture(d.id)) d.handle.releasePointerCapture(d.id);
    } catch (e) {}
  }
  function onPointerDown(event) {
    if (!event.isTrusted || event.button !== 0) return;
    const where = locate(event.target);
    if (!where || (where.kind !== 'title' && where.kind !== 'grip')) return;
    event.stopPropagation();
    end();
    const handle = event.target instanceof Element ? event.target : where.box;
    drag = {kind: where.kind, box: where.box, handle, id: event.pointerId, x: event.clientX,
            y: event.clientY, left: px(where.box.style.left), top: px(where.box.style.top)};
    // Captured, every move reaches the box however fast the pointer leaves it.
    try { handle.setPointerCapture(event.pointerId); } catch (e) {}
  }
  function onPointerMove(event) {
    if (!drag || event.pointerId !== drag.id) return;
    if (event.buttons === 0) return end();  // released where no event reached the page
    event.stopPropagation();
    if (drag.kind === 'title') move(event);
    else size(event);
  }
  // No text selection, no image dragged away, no note script handler for the reader's press.
  function onMouseDown(event) {
    if (!event.isTrusted) return;
    const where = locate(event.target);
    if (!where || where.kind === 'inside') return;
    event.preventDefault();
    event.stopPropagation();
  }
  function onDragStart(event) {
    const where = locate(event.target);
    if (where && where.kind !== 'inside') event.preventDefault();
  }
  function hide(w) {
    w.box.style.display = 'none';
    if (!w.marker) return;
    w.marker.style.left = w.box.style.left;
    w.marker.style.top = w.box.style.top;
    w.marker.style.display = 'block';
  }
  function show(w) {
    w.marker.style.display = 'none';
    w.box.style.left = w.marker.style.left;
    w.box.style.top = w.marker.style.top;
    w.box.style.display = 'block';
  }
  function close(w) {
    if (w.marker) w.marker.remove();
    w.box.remove();
  }
  const ACTIONS = {hide, close, expand: show};
  function onClick(event) {
    if (!event.isTrusted) return;
    const where = locate(event.target);
    if (!where || where.kind === 'inside') return;
    event.preventDefault();
    event.stopPropagation();
    if (ACTIONS[where.kind]) ACTIONS[where.kind](where);
  }
  // A box's own layer: where it was placed (its marker keeps two above it).
  function baseOf(box) {
    const m = markerOf(box);
    return m ? Math.max(BASE_Z, px(m.style.zIndex) - 2) : BASE_Z;
  }
  function onFocusIn(event) {
    if (!event.isTrusted) return;
    const where = locate(event.target);
    if (!where || where.kind === 'expand' || where.kind === 'marker') return;
    event.stopPropagation();
    for (const b of document.querySelectorAll('[id=annotation]')) b.style.zIndex = String(baseOf(b));
    where.box.style.zIndex = String(baseOf(where.box) + 1);
  }

  // What an image looks like when the page's policy refused to load it: drawn with gradients,
  // which load nothing.
  const INK = 'rgb(88, 84, 36)', LINE = 'rgb(135, 130, 68)', NOTE = 'rgb(255, 245, 128)';
  const cross = a => `linear-gradient(${a}deg, transparent 42%, ${INK} 42%, ${INK} 58%, transparent 58%)`;
  const DRAWN = {
    hide: {width: '11px', height: '11px', background: `linear-gradient(${INK}, ${INK}) center / 7px 2px no-repeat, ${NOTE}`},
    close: {width: '11px', height: '11px', background: `${cross(45)}, ${cross(-45)}, ${NOTE}`},
    grip: {width: '12px', height: '12px', background: `linear-gradient(135deg, transparent 55%, ${LINE} 55%)`},
    expand: {width: '16px', height: '16px', background: `linear-gradient(${INK}, ${INK}) center / 8px 2px no-repeat, linear-gradient(${INK}, ${INK}) center / 2px 8px no-repeat, ${NOTE}`},
  };
  function roleOfImage(img) {
    const where = locate(img);
    if (!where) return null;
    if (where.kind === 'grip' && where.box.children[1].firstElementChild === img) return 'grip';
    return DRAWN[where.kind] && where.kind !== 'grip' ? where.kind : null;
  }
  function draw(img) {
    const role = roleOfImage(img);
    if (!role) return;
    const look = DRAWN[role];
    img.style.setProperty('display', 'inline-block');
    img.style.setProperty('box-sizing', 'border-box');
    img.style.setProperty('vertical-align', 'middle');
    img.style.setProperty('margin-left', '2px');
    if (role !== 'grip') img.style.setProperty('border', `1px solid ${LINE}`);
    for (const name in look) img.style.setProperty(name, look[name]);
  }
  function onError(event) {
    if (event.target instanceof HTMLImageElement) draw(event.target);
  }
  // Style attributes a page's policy refused, given again through the style object (which no
  // policy governs); only the note's own elements are touched.
  function mendStyles(root) {
    if (!root) return;
    for (const e of [root, ...root.querySelectorAll('[style]')]) {
      const text = e.getAttribute('style');
      if (text && e.style.length === 0) e.style.cssText = text;
    }
  }
  function settle(box) {
    const marker = markerOf(box);
    mendStyles(box);
    mendStyles(marker);
    for (const img of [...box.querySelectorAll('img'), ...(marker ? marker.querySelectorAll('img') : [])]) {
      if (img.complete && img.naturalWidth === 0) draw(img);
    }
  }
  function mendScriptBlock() {
    for (const script of document.querySelectorAll('body > script')) {
      const span = script.previousElementSibling;
      if (span instanceof HTMLSpanElement && script.text.includes('function stopDrag(object)')) mendStyles(span);
    }
  }
  // Above whatever the page shows at the box's place when it is placed.
  function raise(box) {
    const r = box.getBoundingClientRect(), marker = markerOf(box);
    const points = [[r.left + 2, r.top + 2], [r.right - 2, r.top + 2], [r.left + 2, r.bottom - 2],
                    [r.right - 2, r.bottom - 2], [(r.left + r.right) / 2, (r.top + r.bottom) / 2]];
    let top = BASE_Z - 1;
    for (const [x, y] of points) {
      for (const e of document.elementsFromPoint(x, y)) {
        if (box.contains(e) || (marker && marker.contains(e))) continue;
        for (let a = e; a instanceof Element && a !== document.body && a !== document.documentElement;
             a = a.parentElement) {
          const z = parseInt(getComputedStyle(a).zIndex, 10);
          if (!isNaN(z) && z > top) top = z;
        }
      }
    }
    const z = Math.min(top + 1, TOP_Z);
    if (z <= BASE_Z) return;
    box.style.zIndex = String(z);
    if (marker) marker.style.zIndex = String(z + 2);
  }

  let installed = false, armedSheet = null;
  function install() {
    if (!installed) {
      installed = true;
      const on = (type, handler) => addEventListener(type, handler, true);
      on('pointerdown', onPointerDown);
      on('pointermove', onPointerMove);
      on('pointerup', end);
      on('pointercancel', end);
      on('lostpointercapture', end);
      on('mousedown', onMouseDown);
      on('dragstart', onDragStart);
      on('click', onClick);
      on('focusin', onFocusIn);
      on('error', onError);
      addEventListener('blur', () => end());
    }
    mendScriptBlock();
    for (const box of document.querySelectorAll('[id=annotation]')) settle(box);
    return 0;
  }
  function settleNewest() {
    const box = document.body && document.body.firstElementChild;
    if (!isBox(box)) return 0x80004005;
    mendScriptBlock();
    settle(box);
    if (getComputedStyle(box).position !== 'absolute') return 0x80004005;
    raise(box);
    return 0;
  }
  function armedPointer(on) {
    const sheets = [...document.adoptedStyleSheets].filter(s => s !== armedSheet);
    if (on) {
      if (!armedSheet) {
        armedSheet = new CSSStyleSheet();
        armedSheet.replaceSync('html, html * { cursor: crosshair !important; }');
      }
      sheets.push(armedSheet);
    }
    document.adoptedStyleSheets = sheets;
    return 0;
  }
  return function (action, on) {
    if (action === 'install') return install();
    if (action === 'settle') return settleNewest();
    if (action === 'pointer') return armedPointer(on);
    return 0x80070057;
  };
})())js";

// The one way from C++ into the script. The action must be spelled exactly as the script's last
// function compares it: "install", "settle" or "pointer"; another word changes nothing in the page
// and brings back an error number. The flag is passed each time but read for "pointer" only, hence
// the default. kFail made here means the call could not be prepared or gave no usable number,
// while an error number from the script is handed on unchanged.
page::Status Run(const dom::DomDocument& isolated, const char* action, bool on = false) {
  // The function and both arguments come from this one window, because JavaScriptCore values
  // belong to a context and the script must see the isolated world's objects.
  const JsValue& window = isolated.window();
  JsValue behaviour = AddOnFunction(window.context(), kBehaviourName, kBehaviourScript);
  JsValue name = window.NewString(action);
  JsValue flag = window.NewBool(on);
  // Checked before the call, so that no empty value is handed over as the function or an argument;
  // on this path no action has run.
  if (!behaviour || !name || !flag) return page::kFail;
  // The arguments go in as raw values, so name and flag have to stay alive as locals until the
  // call returns.
  JsValue result = CallAddOnFunction(behaviour, {name.get(), flag.get()});
  // An empty result becomes nullopt and so joins the failure branch below instead of being read as
  // a status of 0, which is the script's success.
  std::optional<double> status = result ? result.AsNumber() : std::nullopt;
  // The script writes its errors as plain hexadecimal literals, which JavaScript holds as positive
  // doubles: 0x80004005 arrives as 2147500037, too large for a signed 32-bit integer but below the
  // limit of 4294967295 here. Numbers outside the unsigned range are turned away first, since
  // converting such a double to an integer is undefined in C++.
  if (!status || *status < 0 || *status > 0xFFFFFFFFu) return page::kFail;
  return static_cast<page::Status>(*status);
}

}  // namespace

// May be called again, as each arming does: the listeners are added the first time only, while
// mending and settling run over the boxes on each call. The error listener is in place before the
// boxes are settled, so an image that fails later is drawn by the listener, and one that had
// already failed is found by being complete with a natural width of 0.
page::Status InstallNoteBehaviour(const dom::DomDocument& isolated) {
  // A title drag adds the pointer's travel to the box's starting place and stops 10 pixels from
  // the edge: a box at left 40, pressed at x 200 and moved to x 150, would land at -10 and is put
  // at 10. The script's end function clears drag before it releases the capture, so the
  // lostpointercapture event that follows finds nothing to end. The blur listener passes no event
  // and thus ends a drag whatever its pointer id.
  return Run(isolated, "install");
}

// Call it right after the insertion, because it takes the body's first element as the new box and
// fails if that is something else. Styles are mended before the position is tested, as a box whose
// style was refused would not be absolute yet, and raising comes last because it measures the
// placed box. With a page layer of 1000 underneath, the box gets 1001 and its marker 1003; on
// focus the base is read back as 1003 - 2 and the box goes to 1002, still below its marker. The
// cap of 2147483645 leaves room for the marker's two within a signed 32-bit integer.
page::Status SettleNewNoteBox(const dom::DomDocument& isolated) { return Run(isolated, "settle"); }

// The status is dropped, so a failure here does not stop arming or disarming. The script reads the
// adopted sheets afresh, filters out its own and appends it again only for on; switching on twice
// therefore adds it once, switching off without a prior on changes nothing, and sheets the page
// adopted meanwhile keep their order.
void ShowArmedPointer(const dom::DomDocument& isolated, bool on) { Run(isolated, "pointer", on); }

}  // namespace stashwell::markup
