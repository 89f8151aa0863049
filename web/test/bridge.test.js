// The page side of the script bridge against a stand-in for what the shell gives our pages: the window's
// label and `post`, whose promise the test settles as the host would; events as DOM events on a window-like
// EventTarget.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

let calls = [];
globalThis.window = new EventTarget();
window.__LUMAVO__ = Object.freeze({
  label: "main",
  post: (text) => new Promise((resolve, reject) => calls.push({ ...JSON.parse(text), text, resolve, reject })),
});
const bridge = await import("../src/bridge.js");

beforeEach(() => {
  calls = [];
});

const send = (type, message) =>
  window.dispatchEvent(new CustomEvent(type, { detail: typeof message === "string" ? message : JSON.stringify(message) }));
const reply = (call, ok, value) => call.resolve(JSON.stringify({ id: null, ok, value }));
const lastCall = () => calls.at(-1);

// Settles or reports that it has not settled (yet).
const state = (promise) =>
  Promise.race([
    promise.then(
      (value) => ({ resolved: value }),
      (reason) => ({ rejected: reason }),
    ),
    new Promise((resolve) => setImmediate(() => resolve("pending"))),
  ]);

describe("invoke", () => {
  test("sends command and arguments as JSON text, args defaulting to {}", () => {
    bridge.invoke("greet", { name: "Ada" });
    bridge.invoke("notify_refresh_datas");
    assert.deepEqual(
      calls.map((call) => call.text),
      ['{"cmd":"greet","args":{"name":"Ada"}}', '{"cmd":"notify_refresh_datas","args":{}}'],
    );
  });

  for (const value of ["Hello, Ada!", null, 0, false, [1, "two"], { nested: { a: 1 } }]) {
    test(`resolves with the value as sent: ${JSON.stringify(value)}`, async () => {
      const result = bridge.invoke("cmd");
      reply(lastCall(), true, value);
      assert.deepEqual(await state(result), { resolved: value });
    });
  }

  for (const value of ["command nope not found", "invalid args `name` for command `greet`: missing", { code: 7 }, null]) {
    test(`rejects with the error value as sent: ${JSON.stringify(value)}`, async () => {
      const result = bridge.invoke("cmd");
      reply(lastCall(), false, value);
      assert.deepEqual(await state(result), { rejected: value });
    });
  }

  test("answers that arrive out of order reach their own calls", async () => {
    const first = bridge.invoke("a");
    const second = bridge.invoke("b");
    const [a, b] = calls;
    reply(b, true, "for b");
    reply(a, false, "for a");
    assert.deepEqual(await state(first), { rejected: "for a" });
    assert.deepEqual(await state(second), { resolved: "for b" });
  });

  test("a call the engine could not deliver rejects with the engine's reason as text", async () => {
    const result = bridge.invoke("cmd");
    lastCall().reject(new Error("the web view was closed"));
    assert.deepEqual(await state(result), { rejected: "the web view was closed" });
  });

  test("an answer that is not JSON rejects", async () => {
    const result = bridge.invoke("cmd");
    lastCall().resolve("not json");
    assert.ok((await state(result)).rejected instanceof SyntaxError);
  });

  test("arguments that cannot be serialised reject without sending anything", async () => {
    const cyclic = {};
    cyclic.self = cyclic;
    const result = await state(bridge.invoke("cmd", cyclic));
    assert.ok(result.rejected instanceof TypeError);
    assert.equal(calls.length, 0);
  });
});

describe("listen", () => {
  async function listening(event, handler) {
    const unlisten = bridge.listen(event, handler);
    const call = lastCall();
    const id = 100 + calls.length; // any number the shell picks
    reply(call, true, id);
    return { call, unlisten: await unlisten, id };
  }

  test("registers for the page's own window label", async () => {
    assert.equal(bridge.windowLabel, "main");
    const { call } = await listening("refreshdata", () => {});
    assert.equal(call.cmd, "shell:event.listen");
    assert.deepEqual(call.args, { event: "refreshdata", target: "main" });
  });

  test("hands the handler the event record with the payload untouched", async () => {
    const seen = [];
    const { id } = await listening("message", (record) => seen.push(record));
    const payload = '{"poster":"p.png","video_url":"v.mp4"}';
    send("lumavo:event", { event: "message", windowLabel: "main", payload, id });
    assert.deepEqual(seen, [{ event: "message", windowLabel: "main", payload, id }]);
    assert.equal(typeof seen[0].payload, "string");
  });

  test("events for other listener ids and malformed events reach no handler", async () => {
    const seen = [];
    const { id } = await listening("refreshdata", (record) => seen.push(record));
    send("lumavo:event", { event: "refreshdata", windowLabel: "main", payload: "", id: id + 1 });
    send("lumavo:event", "{broken");
    send("lumavo:event", "null");
    assert.deepEqual(seen, []);
  });

  test("the unlisten function stops delivery and tells the shell", async () => {
    const seen = [];
    const { id, unlisten } = await listening("refreshdata", (record) => seen.push(record));
    const done = unlisten();
    assert.equal(lastCall().cmd, "shell:event.unlisten");
    assert.deepEqual(lastCall().args, { id });
    send("lumavo:event", { event: "refreshdata", windowLabel: "main", payload: "", id });
    assert.deepEqual(seen, []);
    reply(lastCall(), true, null);
    assert.deepEqual(await state(done), { resolved: null });
  });

  test("an event that comes before the listen answer reaches the handler once, after the answer", async () => {
    const seen = [];
    const registered = bridge.listen("refreshdata", (record) => seen.push(record));
    const call = lastCall();
    const id = 500 + calls.length;
    const record = { event: "refreshdata", windowLabel: "main", payload: "first", id };
    send("lumavo:event", record);
    assert.deepEqual(seen, []);
    reply(call, true, id);
    await registered;
    assert.deepEqual(seen, [record]);
    send("lumavo:event", { ...record, payload: "second" });
    assert.deepEqual(seen.map((r) => r.payload), ["first", "second"]);
  });

  test("early events wait only for their own listener and go once no listen call is open", async () => {
    const seen = { a: [], b: [] };
    const a = bridge.listen("refreshdata", (record) => seen.a.push(record.payload));
    const callA = lastCall();
    const b = bridge.listen("message", (record) => seen.b.push(record.payload));
    const callB = lastCall();
    const [idA, idB, stray] = [701, 702, 9999];
    send("lumavo:event", { event: "message", windowLabel: "main", payload: "for b", id: idB });
    send("lumavo:event", { event: "refreshdata", windowLabel: "main", payload: "stray", id: stray });
    reply(callA, true, idA);
    await a;
    assert.deepEqual(seen, { a: [], b: [] });
    reply(callB, false, "refused");
    assert.deepEqual(await state(b), { rejected: "refused" });
    assert.deepEqual(seen, { a: [], b: [] });
    // Nothing is kept once no listen call is open: a later listener with the stray id gets nothing old.
    const late = [];
    const c = bridge.listen("other", (record) => late.push(record.payload));
    reply(lastCall(), true, stray);
    await c;
    assert.deepEqual(late, []);
  });

  test("a refused registration rejects", async () => {
    const result = bridge.listen("refreshdata", () => {});
    reply(lastCall(), false, "not allowed");
    assert.deepEqual(await state(result), { rejected: "not allowed" });
  });
});

describe("openWindow", () => {
  const options = { label: "hhhhh", url: "/about?poster=a%26b", title: "视频播放", center: true };

  test("passes the window options as they are", async () => {
    const result = bridge.openWindow(options);
    assert.equal(lastCall().cmd, "shell:window.open");
    assert.deepEqual(lastCall().args, options);
    reply(lastCall(), true, null);
    assert.deepEqual(await state(result), { resolved: null });
  });

  test("rejects with the shell's reason when the label is in use", async () => {
    const result = bridge.openWindow(options);
    reply(lastCall(), false, "a window labelled hhhhh is already open");
    assert.deepEqual(await state(result), { rejected: "a window labelled hhhhh is already open" });
  });
});
