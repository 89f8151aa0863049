// Page side of the window shell's script bridge; the wire format is in docs/bridge.md. Each call goes to the
// host as JSON text through the `post` function the shell gives our pages, and its promise settles with the
// host's answer. Calls made together (in one task) go as one message and come back as one answer; one of
// them answered after the rest comes back on its own as a DOM event, as events do. Calls made together are
// a batch.

import { readAnswer } from "./answer.js";
import domEvents from "./domEvents.json" with { type: "json" };

const shell = window.__LUMAVO__;
export const windowLabel = shell?.label;

const handlers = new Map(); // listener id -> handler

// The host hands over its event records and late answers as values (docs/bridge.md), as the DOM events named
// in domEvents.json, which the page script is built with too; a detail given as text is read as JSON.
function parseDetail(event) {
  if (typeof event.detail !== "string") return event.detail ?? null;
  try {
    return JSON.parse(event.detail);
  } catch {
    return null;
  }
}

// The engine rejects a call it could not deliver or whose window went away; the reason is its text.
function undelivered(error) {
  throw String(error?.message ?? error);
}

// The shell registers a listener before its id reaches this page, so an event can come first; it
// waits here until its listen call has settled. Nothing waits when no listen call is open.
let openListens = 0;
let early = [];

window.addEventListener(domEvents.event, (event) => {
  const record = parseDetail(event);
  const handler = handlers.get(record?.id);
  if (handler) handler(record);
  else if (record !== null && typeof record === "object" && openListens > 0) early.push(record);
});

let queued = null; // calls made in this task, sent when it ends
const waiting = new Map(); // id of a call sent together with others -> its { resolve, reject }
let nextCallId = 1;

function answerWaiting(answer) {
  const call = waiting.get(answer?.id);
  if (call === undefined) return;
  waiting.delete(answer.id);
  if (answer.ok === true) call.resolve(answer.value);
  else call.reject(answer.value);
}

window.addEventListener(domEvents.answer, (event) => answerWaiting(parseDetail(event)));

function send() {
  const calls = queued;
  queued = null;
  if (calls.length === 1) {
    const [call] = calls;
    shell.post(call.text).then(readAnswer, undelivered).then(call.resolve, call.reject);
    return;
  }
  const ids = calls.map((call) => {
    const id = nextCallId++;
    waiting.set(id, call);
    return id;
  });
  // Each call's text is {"cmd":…,"args":…}: its id goes in front of its members.
  const text = `[${calls.map((call, i) => `{"id":${ids[i]},${call.text.slice(1)}`).join(",")}]`;
  const rejectAll = (reason) => {
    for (const id of ids) answerWaiting({ id, ok: false, value: reason });
  };
  shell.post(text).then(
    (answers) => answerTogether(ids, answers, rejectAll),
    (error) => rejectAll(String(error?.message ?? error)),
  );
}

// The host answers calls made together with an array of {id, ok, value}: the calls answered by then, each
// under its id. An entry without an id is the host's refusal of the whole message (it could not read it)
// and rejects every call of it not yet answered; so does an answer of any other shape. Calls the array
// leaves out are answered later, one by one.
function answerTogether(ids, text, rejectAll) {
  let answers;
  try {
    answers = JSON.parse(text);
  } catch {
    answers = undefined;
  }
  if (!Array.isArray(answers) || !answers.every((answer) => answer !== null && typeof answer === "object")) {
    rejectAll("the host's answer to calls made together is not an array of answers");
    return;
  }
  for (const answer of answers) {
    if (answer.id === null) rejectAll(answer.value);
    else if (ids.includes(answer.id)) answerWaiting(answer);
  }
}

export function invoke(cmd, args = {}) {
  let text;
  try {
    // Arguments that cannot be sent reject the call, and nothing is sent.
    text = JSON.stringify({ cmd, args });
  } catch (error) {
    return Promise.reject(error);
  }
  if (typeof shell?.post !== "function") return Promise.reject("the script bridge is only in Lumavo's own pages");
  return new Promise((resolve, reject) => {
    if (queued === null) {
      queued = [];
      queueMicrotask(send);
    }
    queued.push({ text, resolve, reject });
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
