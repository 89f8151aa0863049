// Page side of the window shell's script bridge. Each call goes to the host as JSON text through the
// `post` function the shell gives our pages, and its promise settles with the host's answer; events arrive
// as DOM events on window, their details as JSON text.

const shell = window.__LUMAVO__;
export const windowLabel = shell?.label;

const handlers = new Map(); // listener id -> handler

function parseDetail(event) {
  try {
    return JSON.parse(event.detail);
  } catch {
    return null;
  }
}

// The host answers {ok, value}: the value resolves the call, or is the reason it is rejected with.
function settle(text) {
  const answer = JSON.parse(text);
  if (answer?.ok === true) return answer.value;
  throw answer?.value;
}

// The engine rejects a call it could not deliver or whose window went away; the reason is its text.
function undelivered(error) {
  throw String(error?.message ?? error);
}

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
  let text;
  try {
    // Arguments that cannot be sent reject the call, and nothing is sent.
    text = JSON.stringify({ cmd, args });
  } catch (error) {
    return Promise.reject(error);
  }
  if (typeof shell?.post !== "function") return Promise.reject("the script bridge is only in Lumavo's own pages");
  return shell.post(text).then(settle, undelivered);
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
