/*
 * Two JavaScript texts carry calls and events between a page and the shell. In the page world,
 * invoke parks its promise in a map under a fresh number and dispatches a call event; the relay
 * posts the inner text to the message handler and returns the envelope under the same number,
 * which settles and removes the entry. Events from the shell enter through __torvaneEmit and reach
 * the handlers registered under that name. Both texts must agree on the event names and on the
 * nested JSON, a text inside a [id, text] pair. Nothing is sent twice, so a call made before the
 * relay listens stays pending.
 */
#include "shell/scripts.hpp"

namespace shell::scripts {

// The page world and the bridge world share the DOM but no script objects,
// so they talk through events on the window that carry JSON texts. Only the
// top frame's document gets either script; a cross-origin frame can neither
// dispatch on it nor reach the handler.
//
// __TORVANE_BRIDGE__.invoke(command, args) resolves with the command's value
// and rejects with a text for a command's own failure, or with an Error
// carrying `kind` for a failure of the shell (never a text).
// __TORVANE_BRIDGE__.listen(event, handler) resolves with a function that
// undoes the subscription; handler receives {event, id, payload}.
const std::string_view page_bridge = R"js((() => {
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__TORVANE_BRIDGE__')) return;
  const Event_ = CustomEvent, stringify = JSON.stringify, parse = JSON.parse, Error_ = Error;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(window);
  const on = EventTarget.prototype.addEventListener.bind(window);
  const pending = new Map();
  const handlers = new Map();
  let next = 1;
  on('torvane-bridge:reply', (e) => {
    if (typeof e.detail !== 'string') return;
    let id, envelope;
    try { [id, envelope] = parse(e.detail); envelope = parse(envelope); } catch { return; }
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (envelope !== null && typeof envelope === 'object' && 'ok' in envelope) call.resolve(envelope.ok);
    else if (envelope !== null && typeof envelope === 'object' && typeof envelope.error === 'string') call.reject(envelope.error);
    else {
      const f = (envelope !== null && typeof envelope === 'object' && envelope.failure) || { kind: 'bridge', message: 'malformed answer' };
      const err = new Error_(String(f.message));
      err.kind = String(f.kind);
      call.reject(err);
    }
  });
  on('torvane-bridge:event', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = parse(e.detail); } catch { return; }
    for (const [id, h] of [...handlers]) {
      if (h.event !== m.event) continue;
      try { h.handler({ event: m.event, id, payload: m.payload }); } catch (err) { setTimeout(() => { throw err; }); }
    }
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    dispatch(new Event_('torvane-bridge:call', {
      detail: stringify([id, stringify({ cmd: String(command), args: args === undefined ? {} : args })]),
    }));
  });
  const listen = async (event, handler) => {
    const name = String(event);
    const id = next++;
    handlers.set(id, { event: name, handler });
    try {
      await invoke('plugin:event|listen', { event: name, handler: id });
    } catch (e) {
      handlers.delete(id);
      throw e;
    }
    let done = false;
    return () => {
      if (done) return Promise.resolve();
      done = true;
      handlers.delete(id);
      return invoke('plugin:event|unlisten', { event: name, eventId: id });
    };
  };
  Object.defineProperty(window, '__TORVANE_BRIDGE__', { value: Object.freeze({ invoke, listen }) });
})();
)js";

// Needs the message handler: without it the script returns early, leaving __torvaneEmit undefined
// and calls unanswered. The envelope goes back as unparsed text, and a rejected post becomes a
// "bridge" failure so the page's promise still settles. For dragging, the walk from the target
// upwards stops at the first element that decides, so a button inside a "deep" element stays
// clickable. Movement is summed over both axes: 1 right and 1 down gives 2 and waits, 2 and 1
// gives 3 and starts. Clearing `pressed` first limits a press to one start; checking `buttons`
// drops a press whose release was never seen.
const std::string_view relay = R"js((() => {
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.torvane;
  if (!port || window.top !== window) return;
  const answer = (id, envelope) =>
    window.dispatchEvent(new CustomEvent('torvane-bridge:reply', { detail: JSON.stringify([id, envelope]) }));
  window.addEventListener('torvane-bridge:call', (e) => {
    if (typeof e.detail !== 'string') return;
    let id, message;
    try { [id, message] = JSON.parse(e.detail); } catch { return; }
    if (typeof message !== 'string') return;
    port.postMessage(message).then(
      (envelope) => answer(id, envelope),
      (err) => answer(id, JSON.stringify({ failure: { kind: 'bridge', message: String((err && err.message) || err) } })));
  });
  Object.defineProperty(window, '__torvaneEmit', {
    value: (json) => window.dispatchEvent(new CustomEvent('torvane-bridge:event', { detail: json })),
  });

  // Drag regions: a primary press inside an element marked "deep" moves the
  // window once the pointer moves, a double press toggles maximize;
  // clickable elements and subtrees marked "false" keep their clicks.
  // Waiting for the motion leaves the second press of a double click to
  // the page rather than to a window move already under way.
  const attribute = 'data-torvane-drag';
  const clickableTags = 'a,button,input,select,textarea,label,summary,option';
  const roles = new Set(['button', 'link', 'checkbox', 'radio', 'switch', 'tab', 'menuitem',
    'menuitemcheckbox', 'menuitemradio', 'option', 'textbox', 'searchbox', 'combobox', 'slider',
    'spinbutton', 'listbox', 'scrollbar', 'treeitem', 'gridcell']);
  const clickable = (el) =>
    el.matches(clickableTags) || el.isContentEditable ||
    (el.hasAttribute('tabindex') && el.getAttribute('tabindex').trim() !== '-1') ||
    roles.has((el.getAttribute('role') || '').trim().toLowerCase());
  const inDragRegion = (target) => {
    let el = target instanceof Element ? target : target && target.parentElement;
    for (; el; el = el.parentElement) {
      if (clickable(el)) return false;
      const value = el.getAttribute(attribute);
      if (value === 'false') return false;
      if (value === 'deep') return true;
    }
    return false;
  };
  const windowOp = (cmd) => port.postMessage(JSON.stringify({ cmd, args: {} })).catch(() => {});
  let pressed = null;
  window.addEventListener('mousedown', (e) => {
    pressed = null;
    if (e.button !== 0 || !inDragRegion(e.target)) return;
    e.preventDefault();
    if (e.detail === 2) windowOp('plugin:window|internal_toggle_maximize');
    else pressed = { x: e.screenX, y: e.screenY };
  }, true);
  window.addEventListener('mousemove', (e) => {
    if (!pressed) return;
    if (!(e.buttons & 1)) { pressed = null; return; }
    if (Math.abs(e.screenX - pressed.x) + Math.abs(e.screenY - pressed.y) < 3) return;
    pressed = null;
    windowOp('plugin:window|start_dragging');
  }, true);
  window.addEventListener('mouseup', () => { pressed = null; }, true);
})();
)js";

}  // namespace shell::scripts
