// Page side of the window shell's script bridge. Calls and answers travel as
// DOM events on window, their details as JSON text, to and from a relay that
// the shell runs in an isolated script world.

export const windowLabel = window.__LUMAVO__?.label;

const pending = new Map(); // call id -> { resolve, reject }
const handlers = new Map(); // listener id -> handler
let nextCallId = 1;

function parseDetail(event) {
  try {
    return JSON.parse(event.detail);
  } catch {
    return null;
  }
}

window.addEventListener("lumavo:reply", (event) => {
  const reply = parseDetail(event);
  const call = pending.get(reply?.id);
  if (call === undefined) return;
  pending.delete(reply.id);
  if (reply.ok === true) call.resolve(reply.value);
  else call.reject(reply.value);
});

// The shell registers a listener before its id reaches this page, so an event can come first; it
// waits here until its listen call has settled. Nothing waits when no listen call is open.
let openListens = 0;
let early = [];

window.addEventListener("lumavo:event", (event) => {
  const record = parseDetail(event);
  const handler = handlers.get(record?.id);
  if (handler) handler(record);
  else if (record !== null && typeof record === "object" && openListens > 0) early.push(record);
});

export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const id = nextCallId++;
    // Serialise first: arguments that cannot be sent reject the call and leave nothing pending.
    const detail = JSON.stringify({ id, cmd, args });
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent("lumavo:call", { detail }));
  });
}

// Listens for `event` addressed to this page's window (or to every window).
// Resolves with a function that removes the listener again.
export async function listen(event, handler) {
  openListens++;
  let id;
  try {
    id = await invoke("shell:event.listen", { event, target: windowLabel });
  } catch (error) {
    if (--openListens === 0) early = [];
    throw error;
  }
  openListens--;
  handlers.set(id, handler);
  const waiting = early.filter((record) => record.id === id);
  early = openListens > 0 ? early.filter((record) => record.id !== id) : [];
  waiting.forEach((record) => handler(record));
  return () => {
    handlers.delete(id);
    return invoke("shell:event.unlisten", { id });
  };
}

// Resolves once the window is open; rejects with the shell's reason otherwise.
export function openWindow(options) {
  return invoke("shell:window.open", options);
}
