// The page side of the script bridge against a stand-in for what the shell gives our pages: the window's
// label and `post`, whose promise the test settles as the host would; events and late answers as DOM events
// on a window-like EventTarget.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

let calls = [];
globalThis.window = new EventTarget();
window.__LUMAVO__ = Object.freeze({
  label: "main",
  post: (text) =>
    new Promise((resolve, reject) => {
      const message = JSON.parse(text);
      calls.push({ ...(Array.isArray(message) ? { batch: message } : message), text, resolve, reject });
    }),
});
const bridge = await import("../src/bridge.js");

beforeEach(() => {
  calls = [];
});

// The engine's events carry their text in `detail`. Built on Event, since Node 18 has no global CustomEvent.
class DetailEvent extends Event {
  constructor(type, detail) {
    super(type);
    this.detail = detail;
  }
}
const send = (type, message) =>
  window.dispatchEvent(new DetailEvent(type, typeof message === "string" ? message : JSON.stringify(message)));
const reply = (call, ok, value) => call.resolve(JSON.stringify({ id: null, ok, value }));
// Calls go out when the task that made them ends.
const sent = () => new Promise((resolve) => setImmediate(resolve));
const lastCall = async () => {
  await sent();
  return calls.at(-1);
};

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
  test("sends command and arguments as JSON text, args defaulting to {}", async () => {
    bridge.invoke("greet", { name: "Ada" });
    await sent();
    bridge.invoke("notify_refresh_datas");
    await sent();
    assert.deepEqual(
      calls.map((call) => call.text),
      ['{"cmd":"greet","args":{"name":"Ada"}}', '{"cmd":"notify_refresh_datas","args":{}}'],
    );
  });

  for (const value of ["Hello, Ada!", null, 0, false, [1, "two"], { nested: { a: 1 } }]) {
    test(`resolves with the value as sent: ${JSON.stringify(value)}`, async () => {
      const result = bridge.invoke("cmd");
      reply(await lastCall(), true, value);
      assert.deepEqual(await state(result), { resolved: value });
    });
  }

  for (const value of ["command nope not found", "invalid args `name` for command `greet`: missing", { code: 7 }, null]) {
    test(`rejects with the error value as sent: ${JSON.stringify(value)}`, async () => {
      const result = bridge.invoke("cmd");
      reply(await lastCall(), false, value);
      assert.deepEqual(await state(result), { rejected: value });
    });
  }

  test("answers that arrive out of order reach their own calls", async () => {
    const first = bridge.invoke("a");
    await sent();
    const second = bridge.invoke("b");
    await sent();
    const [a, b] = calls;
    reply(b, true, "for b");
    reply(a, false, "for a");
    assert.deepEqual(await state(first), { rejected: "for a" });
    assert.deepEqual(await state(second), { resolved: "for b" });
  });

  test("a call the engine could not deliver rejects with the engine's reason as text", async () => {
    const result = bridge.invoke("cmd");
    (await lastCall()).reject(new Error("the web view was closed"));
    assert.deepEqual(await state(result), { rejected: "the web view was closed" });
  });

  test("an answer that is not JSON rejects", async () => {
    const result = bridge.invoke("cmd");
    (await lastCall()).resolve("not json");
    assert.ok((await state(result)).rejected instanceof SyntaxError);
  });

  test("arguments that cannot be serialised reject without sending anything", async () => {
    const cyclic = {};
    cyclic.self = cyclic;
    const result = await state(bridge.invoke("cmd", cyclic));
    assert.ok(result.rejected instanceof TypeError);
    await sent();
    assert.equal(calls.length, 0);
  });
});

describe("calls made together", () => {
  test("go as one message, each with its own id, and each settles once with its own answer", async () => {
    const results = [bridge.invoke("a", { n: 1 }), bridge.invoke("b"), bridge.invoke("c")];
    await sent();
    assert.equal(calls.length, 1);
    const [message] = calls;
    assert.deepEqual(
      message.batch.map(({ cmd, args }) => ({ cmd, args })),
      [
        { cmd: "a", args: { n: 1 } },
        { cmd: "b", args: {} },
        { cmd: "c", args: {} },
      ],
    );
    const ids = message.batch.map((call) => call.id);
    assert.equal(new Set(ids).size, 3);
    // The host answers a and c with the message, in any order, and b later on its own.
    message.resolve(
      JSON.stringify([
        { id: ids[2], ok: false, value: "no c" },
        { id: ids[0], ok: true, value: "for a" },
      ]),
    );
    assert.deepEqual(await state(results[0]), { resolved: "for a" });
    assert.deepEqual(await state(results[2]), { rejected: "no c" });
    assert.equal(await state(results[1]), "pending");
    send("lumavo:answer", { id: ids[1], ok: true, value: "for b, later" });
    send("lumavo:answer", { id: ids[1], ok: false, value: "again" });
    send("lumavo:answer", "{broken");
    assert.deepEqual(await state(results[1]), { resolved: "for b, later" });
  });

  test("a refusal of the whole message rejects every call in it once, even one that is not an array", async () => {
    // A lone surrogate is sent as an escape the host cannot read, so it refuses the message as a whole.
    const refusal = { id: null, ok: false, value: "bridge message is not JSON text" };
    for (const answer of [[refusal], refusal]) {
      const results = [bridge.invoke("greet", { name: "\ud800" }), bridge.invoke("greet", { name: "x" })];
      const message = await lastCall();
      assert.match(message.text, /\\ud800/);
      message.resolve(JSON.stringify(answer));
      const expected = Array.isArray(answer)
        ? { rejected: refusal.value }
        : { rejected: "the host's answer to calls made together is not an array of answers" };
      for (const result of results) assert.deepEqual(await state(result), expected, JSON.stringify(answer));
      // Nothing settles them again.
      for (const { id } of message.batch) send("lumavo:answer", { id, ok: true, value: "late" });
      for (const result of results) assert.deepEqual(await state(result), expected);
    }
  });

  for (const answer of ["not json", "null", '"text"', "{}", "[1]", "[null]", '[{"id":1},"x"]']) {
    test(`an answer that is not an array of answers rejects every call: ${answer}`, async () => {
      const results = [bridge.invoke("a"), bridge.invoke("b")];
      (await lastCall()).resolve(answer);
      for (const result of results) {
        assert.deepEqual(await state(result), {
          rejected: "the host's answer to calls made together is not an array of answers",
        });
      }
    });
  }

  test("a refusal after some answers rejects only the calls still waiting", async () => {
    const results = [bridge.invoke("a"), bridge.invoke("b"), bridge.invoke("c")];
    const message = await lastCall();
    const ids = message.batch.map((call) => call.id);
    message.resolve(
      JSON.stringify([
        { id: ids[1], ok: true, value: "for b" },
        { id: ids[0] + 1000, ok: true, value: "for another message" },
        { id: null, ok: false, value: "refused" },
      ]),
    );
    assert.deepEqual(await state(results[0]), { rejected: "refused" });
    assert.deepEqual(await state(results[1]), { resolved: "for b" });
    assert.deepEqual(await state(results[2]), { rejected: "refused" });
  });

  test("a message the engine could not deliver rejects every call in it with the engine's reason", async () => {
    const results = [bridge.invoke("a"), bridge.invoke("b")];
    (await lastCall()).reject(new Error("the web view was closed"));
    for (const result of results) assert.deepEqual(await state(result), { rejected: "the web view was closed" });
  });
});

describe("listen", () => {
  async function listening(event, handler) {
    const unlisten = bridge.listen(event, handler);
    const call = await lastCall();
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
    const call = await lastCall();
    assert.equal(call.cmd, "shell:event.unlisten");
    assert.deepEqual(call.args, { id });
    send("lumavo:event", { event: "refreshdata", windowLabel: "main", payload: "", id });
    assert.deepEqual(seen, []);
    reply(await lastCall(), true, null);
    assert.deepEqual(await state(done), { resolved: null });
  });

  test("an event that comes before the listen answer reaches the handler once, after the answer", async () => {
    const seen = [];
    const registered = bridge.listen("refreshdata", (record) => seen.push(record));
    const call = await lastCall();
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
    const callA = await lastCall();
    const b = bridge.listen("message", (record) => seen.b.push(record.payload));
    const callB = await lastCall();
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
    reply(await lastCall(), true, stray);
    await c;
    assert.deepEqual(late, []);
  });

  test("a refused registration rejects", async () => {
    const result = bridge.listen("refreshdata", () => {});
    reply(await lastCall(), false, "not allowed");
    assert.deepEqual(await state(result), { rejected: "not allowed" });
  });
});

describe("openWindow", () => {
  const options = { label: "hhhhh", url: "/about?poster=a%26b", title: "视频播放", center: true };

  test("passes the window options as they are", async () => {
    const result = bridge.openWindow(options);
    const call = await lastCall();
    assert.equal(call.cmd, "shell:window.open");
    assert.deepEqual(call.args, options);
    reply(call, true, null);
    assert.deepEqual(await state(result), { resolved: null });
  });

  test("rejects with the shell's reason when the label is in use", async () => {
    const result = bridge.openWindow(options);
    reply(await lastCall(), false, "a window labelled hhhhh is already open");
    assert.deepEqual(await state(result), { rejected: "a window labelled hhhhh is already open" });
  });
});
