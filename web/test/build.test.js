// Runs the real build and checks what becomes the program's asset table.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

const webRoot = fileURLToPath(new URL("..", import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), "lumavo-web-build-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

function build(outDir, env) {
  return spawnSync(process.execPath, [join(webRoot, "node_modules/vite/bin/vite.js"), "build", "--outDir", outDir, "--emptyOutDir"], {
    cwd: webRoot,
    env: { ...process.env, LUMAVO_CATALOGUE_ORIGIN: undefined, LUMAVO_CONTENT_ORIGIN: undefined, ...env },
    encoding: "utf8",
  });
}

function listFiles(dir, prefix = "") {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? listFiles(join(dir, entry.name), `${prefix}${entry.name}/`) : [`${prefix}${entry.name}`],
  );
}

// Start tags of one part of the document, with their attributes.
function tagsOf(html, part) {
  const inner = html.match(new RegExp(`<${part}>([\\s\\S]*)</${part}>`))[1];
  return [...inner.matchAll(/<(\w+)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*\/?>/g)].map(([, name, attrs]) => ({
    name,
    attrs: Object.fromEntries([...attrs.matchAll(/([\w-]+)(?:="([^"]*)")?/g)].map(([, k, v]) => [k, v ?? ""])),
  }));
}

const sri = (path) => "sha384-" + createHash("sha384").update(readFileSync(path)).digest("base64");

describe("web build", () => {
  const out = join(scratch, "site");
  const settings = { LUMAVO_CATALOGUE_ORIGIN: "https://lessons.test:843", LUMAVO_CONTENT_ORIGIN: "https://content.test:9443" };
  let files;
  let html;

  before(() => {
    const result = build(out, settings);
    assert.equal(result.status, 0, result.stderr);
    files = listFiles(out).sort();
    html = readFileSync(join(out, "index.html"), "utf8");
  });

  test("writes the page shell, one script, one style sheet, Layui and the icon, nothing else", () => {
    const script = files.filter((f) => /^assets\/index-[\w-]{8}\.js$/.test(f));
    const sheet = files.filter((f) => /^assets\/index-[\w-]{8}\.css$/.test(f));
    assert.equal(script.length, 1, files.join(" "));
    assert.equal(sheet.length, 1, files.join(" "));
    const layui = ["css/layui.css", "layui.js", ...["eot", "svg", "ttf", "woff", "woff2"].map((e) => `font/iconfont.${e}`)];
    assert.deepEqual(files, [...script, ...sheet, "index.html", ...layui.map((f) => `layui/${f}`), "lumavo.svg"].sort());
  });

  test("copies the Layui files unchanged", () => {
    for (const file of files.filter((f) => f.startsWith("layui/"))) {
      const original = readFileSync(join(webRoot, "node_modules/layui/dist", file.slice("layui/".length)));
      assert.ok(readFileSync(join(out, file)).equals(original), file);
    }
  });

  test("the page shell's head and body hold exactly the listed elements in order", () => {
    const script = files.find((f) => f.endsWith(".js") && f.startsWith("assets/"));
    const sheet = files.find((f) => f.endsWith(".css"));
    assert.match(html, /^<!doctype html>\s*<html lang="en">/i);
    assert.deepEqual(tagsOf(html, "head"), [
      { name: "meta", attrs: { charset: "UTF-8" } },
      { name: "link", attrs: { rel: "icon", type: "image/svg+xml", href: "/lumavo.svg" } },
      { name: "meta", attrs: { name: "viewport", content: "width=device-width, initial-scale=1.0" } },
      { name: "title", attrs: {} },
      { name: "link", attrs: { rel: "preconnect", href: "https://lessons.test:843", crossorigin: "anonymous" } },
      { name: "link", attrs: { rel: "stylesheet", href: "/layui/css/layui.css" } },
      { name: "script", attrs: { type: "module", crossorigin: "", src: `/${script}` } },
      { name: "link", attrs: { rel: "stylesheet", crossorigin: "", href: `/${sheet}` } },
    ]);
    assert.deepEqual(tagsOf(html, "body"), [
      { name: "div", attrs: { id: "app" } },
      { name: "script", attrs: { src: "/layui/layui.js" } },
    ]);
    assert.match(html, /<div id="app"><\/div>/);
    assert.doesNotMatch(html, /Content-Security-Policy|\{\{/i);
  });

  // Only the player asks for the library: nothing in the page shell waits on the content network.
  test("the page script names the player library's files on the content network with their integrity", () => {
    const script = readFileSync(join(out, files.find((f) => f.endsWith(".js") && f.startsWith("assets/"))), "utf8");
    const dist = join(webRoot, "node_modules/video.js/dist");
    for (const name of ["video-js.css", "video.min.js"]) {
      assert.ok(script.includes(`"https://content.test:9443/8.10.0/${name}"`), name);
      assert.ok(script.includes(`"${sri(join(dist, name))}"`), name);
    }
    assert.doesNotMatch(html, /content\.test/);
  });

  test("the page script asks the configured catalogue origin and carries no source map", () => {
    const script = readFileSync(join(out, files.find((f) => f.endsWith(".js") && f.startsWith("assets/"))), "utf8");
    assert.ok(script.includes("https://lessons.test:843/getAllLessons"));
    assert.doesNotMatch(script, /sourceMappingURL/);
  });

  test("the page style sheet holds only the program's scoped rules", () => {
    const sheet = readFileSync(join(out, files.find((f) => f.endsWith(".css"))), "utf8");
    const selectors = [...sheet.matchAll(/([^{}]+)\{/g)].map(([, s]) => s.trim().replace(/\[data-v-\w+\]/, "[v]"));
    assert.deepEqual(selectors.sort(), [
      ".grid-container .description[v]",
      ".grid-container .player[v]",
      ".grid-container img[v]",
      ".grid-container[v]",
      ".grid-container[v]",
      ".layui-tab-brief > .layui-tab-title .layui-this[v]",
      "div[v]",
      "div[v]::before",
    ]);
  });
});

describe("web build settings", () => {
  for (const [name, value] of [
    ["LUMAVO_CATALOGUE_ORIGIN", "http://lessons.test:843"],
    ["LUMAVO_CONTENT_ORIGIN", "https://content.test/8.10.0/"],
  ]) {
    test(`a malformed ${name} fails the build with a message and writes nothing`, () => {
      const out = join(scratch, `bad-${name}`);
      const result = build(out, { [name]: value });
      assert.notEqual(result.status, 0);
      assert.match(result.stderr, new RegExp(`Lumavo web build: ${name} is malformed`));
      assert.throws(() => readdirSync(out), { code: "ENOENT" });
    });
  }
});
