import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { parseOrigin, readSettings, sriOf, videojsFiles } from "../tooling/settings.js";

const webRoot = fileURLToPath(new URL("..", import.meta.url));

describe("origin settings", () => {
  for (const good of ["https://localhost:843", "https://vjs.zencdn.net", "https://127.0.0.1:8443", "https://[::1]:843"]) {
    test(`accepts ${good}`, () => assert.equal(parseOrigin("X", good), good));
  }

  const bad = [
    ["", /empty/],
    ["localhost:843", /https/],
    ["//localhost:843", /absolute URL/],
    ["http://localhost:843", /https/],
    ["https://localhost:843/", /only scheme, host and optional port.*https:\/\/localhost:843/],
    ["https://localhost:843/getAllLessons", /only scheme, host/],
    ["https://localhost:843?x=1", /only scheme, host/],
    ["https://LOCALHOST:843", /canonical form: https:\/\/localhost:843/],
    ["https://localhost:443", /canonical form: https:\/\/localhost\b/],
    ["https://user:secret@localhost:843", /user information/],
    ['https://a"onload="x', /host name/],
    ["https://a<b>", /host name|absolute URL/],
  ];
  for (const [value, why] of bad) {
    test(`rejects ${JSON.stringify(value)}, naming the setting`, () => {
      assert.throws(() => parseOrigin("LUMAVO_CATALOGUE_ORIGIN", value), (error) => {
        assert.match(error.message, /^LUMAVO_CATALOGUE_ORIGIN is malformed/);
        assert.match(error.message, why);
        return true;
      });
    });
  }

  test("unset settings take their defaults; set ones are used and checked", () => {
    assert.deepEqual(readSettings({}), {
      catalogueOrigin: "https://localhost:843",
      contentOrigin: "https://vjs.zencdn.net",
    });
    assert.deepEqual(
      readSettings({ LUMAVO_CATALOGUE_ORIGIN: "https://lessons.test:843", LUMAVO_CONTENT_ORIGIN: "https://127.0.0.1:9443" }),
      { catalogueOrigin: "https://lessons.test:843", contentOrigin: "https://127.0.0.1:9443" },
    );
    assert.throws(() => readSettings({ LUMAVO_CONTENT_ORIGIN: "https://cdn.test/8.10.0" }), /^Error: LUMAVO_CONTENT_ORIGIN/);
  });
});

describe("integrity values", () => {
  test("sha384 in base64 with its prefix", () => {
    // The SHA-384 test vector of "abc".
    assert.equal(sriOf(Buffer.from("abc")), "sha384-ywB1P0WjXou1oD1pmsZQBycsMqsO3tFjGotgWkP/W+2AhgcroefMI1i67KE0yCWn");
  });

  test("of the installed video.js files agree with openssl", () => {
    const files = videojsFiles(webRoot);
    for (const [key, name] of [["css", "video-js.css"], ["js", "video.min.js"]]) {
      const path = join(webRoot, "node_modules/video.js/dist", name);
      const digest = execFileSync("openssl", ["dgst", "-sha384", "-binary", path]).toString("base64");
      assert.equal(files[key].integrity, `sha384-${digest}`);
      assert.equal(files[key].path, `/8.10.0/${name}`);
    }
  });

  test("a different installed video.js version is refused", () => {
    const root = mkdtempSync(join(tmpdir(), "lumavo-web-"));
    mkdirSync(join(root, "node_modules/video.js/dist"), { recursive: true });
    writeFileSync(join(root, "node_modules/video.js/package.json"), JSON.stringify({ version: "8.9.0" }));
    assert.throws(() => videojsFiles(root), /video\.js 8\.9\.0 is installed but the page shell loads 8\.10\.0/);
  });
});
