// Reading the catalogue's answer, what a card shows of a record, and which rows of a long grid are in the page.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { cardOf, readLessons } from "../src/catalogue.js";
import { VisibleRows } from "../src/visibleRows.js";

// A response whose body arrives in the given chunks; notes whether its reader was cancelled.
function response(chunks) {
  const encoder = new TextEncoder();
  const state = { cancelled: false, pulled: 0 };
  const body = new ReadableStream({
    pull(controller) {
      if (state.pulled === chunks.length) return controller.close();
      controller.enqueue(encoder.encode(chunks[state.pulled++]));
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { response: new Response(body), state };
}

describe("reading the answer", () => {
  test("gives the array's records in order, across chunks split inside a character", async () => {
    const text = JSON.stringify([{ id: 1, description: "第一课" }, { id: "b" }]);
    const cut = text.indexOf("第") + 1; // inside the UTF-8 bytes of one character
    const bytes = new TextEncoder().encode(text);
    const body = new ReadableStream({
      start(controller) {
        controller.enqueue(bytes.slice(0, cut));
        controller.enqueue(bytes.slice(cut));
        controller.close();
      },
    });
    assert.deepEqual(await readLessons(new Response(body)), [{ id: 1, description: "第一课" }, { id: "b" }]);
  });

  for (const [name, body] of [
    ["an object", '{"lessons":[]}'],
    ["null", "null"],
    ["a number", "7"],
    ["true", "true"],
  ]) {
    test(`${name} gives no records`, async () => assert.deepEqual(await readLessons(response([body]).response), []));
  }

  test("a body that is not JSON throws", async () => {
    await assert.rejects(readLessons(response(["<html>oops</html>"]).response), SyntaxError);
  });

  test("stops reading past the limit and refuses the answer", async () => {
    const { response: r, state } = response(["[1,2,", "3,4,", "5,6]"]);
    assert.equal(await readLessons(r, 8), null);
    assert.equal(state.cancelled, true);
  });

  test("takes an answer of exactly the limit", async () => {
    assert.deepEqual(await readLessons(response(["[1,2,", "3]"]).response, 7), [1, 2, 3]);
  });
});

describe("a card's text", () => {
  test("keeps text fields as they are", () => {
    const record = { id: 3, poster: "p.jpg", videoUrl: "v.mp4", description: "<b>x</b>", extra: 1 };
    assert.deepEqual(cardOf(record), { id: 3, poster: "p.jpg", videoUrl: "v.mp4", description: "<b>x</b>" });
  });

  test("shows any other value as empty", () => {
    let deep = {};
    for (let i = 0; i < 10000; i++) deep = { deep };
    for (const value of [deep, 7, null, true, ["a"], undefined]) {
      const card = cardOf({ id: 1, poster: value, videoUrl: value, description: value });
      assert.deepEqual(card, { id: 1, poster: "", videoUrl: "", description: "" });
    }
  });

  test("a record that is not an object gives an empty card", () => {
    for (const record of [null, 5, "text"]) {
      assert.deepEqual(cardOf(record), { id: undefined, poster: "", videoUrl: "", description: "" });
    }
  });
});

describe("the rows of a long grid that are put into the page", () => {
  // 10 rows of 100 px with 10 px gaps: row r's top is at 110 r.
  function tenRows() {
    const rows = new VisibleRows(10);
    rows.reset(10);
    rows.estimate = 100;
    return rows;
  }

  const cases = [
    // band, expected rows and the room left above and below (gaps included)
    { band: [0, 250], span: { first: 0, last: 3, before: 0, after: 7 * 110 } },
    { band: [225, 440], span: { first: 2, last: 5, before: 220, after: 5 * 110 } },
    { band: [-500, -100], span: { first: 0, last: 1, before: 0, after: 9 * 110 } },
    { band: [900, 5000], span: { first: 8, last: 10, before: 880, after: 0 } },
    { band: [5000, 6000], span: { first: 9, last: 10, before: 990, after: 0 } },
  ];
  for (const { band, span } of cases) {
    test(`the band ${band} meets rows ${span.first} to ${span.last - 1}`, () => {
      assert.deepEqual(tenRows().span(...band), span);
    });
  }

  test("the rows in the page and the room around them add up to the whole grid", () => {
    const rows = tenRows();
    rows.measure(4, 150);
    const { first, last, before, after } = rows.span(300, 500);
    let drawn = 0;
    for (let r = first; r < last; r++) drawn += rows.height(r) + 10;
    assert.equal(before + drawn + after, rows.offset(10));
    assert.equal(rows.offset(10), 10 * 160); // the one measured row sets the estimate for the rest
  });

  test("measured heights replace the estimate, which becomes their mean", () => {
    const rows = tenRows();
    assert.equal(rows.measure(0, 120), 20);
    assert.equal(rows.measure(1, 140), 20); // it had been taken as high as row 0
    assert.equal(rows.estimate, 130);
    assert.equal(rows.height(5), 130);
    assert.equal(rows.measure(1, 140.2), 0); // the same within half a pixel
    assert.equal(rows.measure(1, 100), -40);
    assert.equal(rows.estimate, 110);
    assert.equal(rows.offset(3), 120 + 10 + 100 + 10 + 110 + 10);
  });

  test("no rows give an empty span; forgetting measures anew", () => {
    const rows = new VisibleRows(10);
    assert.deepEqual(rows.span(0, 100), { first: 0, last: 0, before: 0, after: 0 });
    rows.reset(2);
    rows.measure(0, 50);
    rows.forget(80);
    assert.equal(rows.height(0), 80);
    assert.equal(rows.measure(0, 50), -30);
    assert.equal(rows.estimate, 50);
  });
});
