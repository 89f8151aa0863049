// Build-time settings of the pages, read from the environment and checked
// before anything is built: a bad origin would otherwise only show up at run
// time as a page that silently loads nothing.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";

export const DEFAULT_CATALOGUE_ORIGIN = "https://localhost:843";
export const DEFAULT_CONTENT_ORIGIN = "https://vjs.zencdn.net";

// The page shell names this version in its content-network paths, so the
// installed package (the source of the integrity hashes) must be the same.
export const VIDEOJS_VERSION = "8.10.0";

// Host names and IP literals only: the value ends up in markup and script.
const HOST_RE = /^(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)*|\[[0-9a-f:.]+\])$/;

// Returns the origin exactly as given, or throws an Error naming the setting.
export function parseOrigin(name, value) {
  const fail = (why) => {
    throw new Error(`${name} is malformed: ${why} (got ${JSON.stringify(value)}; expected e.g. "https://localhost:843")`);
  };
  if (value.length === 0) fail("it is empty");
  let url;
  try {
    url = new URL(value);
  } catch {
    fail("it is not an absolute URL");
  }
  if (url.protocol !== "https:") fail("the pages are a secure context and may only fetch over https");
  if (url.username !== "" || url.password !== "") fail("it must not carry user information");
  if (!HOST_RE.test(url.hostname)) fail("the host name has characters a host name cannot have");
  if (value !== url.origin) fail(`it must be only scheme, host and optional port, in canonical form: ${url.origin}`);
  return value;
}

function readOrigin(env, name, fallback) {
  return parseOrigin(name, env[name] ?? fallback);
}

export function readSettings(env) {
  return {
    catalogueOrigin: readOrigin(env, "LUMAVO_CATALOGUE_ORIGIN", DEFAULT_CATALOGUE_ORIGIN),
    contentOrigin: readOrigin(env, "LUMAVO_CONTENT_ORIGIN", DEFAULT_CONTENT_ORIGIN),
  };
}

export function sriOf(bytes) {
  return "sha384-" + createHash("sha384").update(bytes).digest("base64");
}

// The two video.js files the page shell loads from the content network, with
// the integrity values of the copies installed here.
export function videojsFiles(root) {
  const pkgDir = join(root, "node_modules", "video.js");
  const { version } = JSON.parse(readFileSync(join(pkgDir, "package.json"), "utf8"));
  if (version !== VIDEOJS_VERSION) {
    throw new Error(`video.js ${version} is installed but the page shell loads ${VIDEOJS_VERSION}: run npm ci in web/`);
  }
  const file = (name) => ({
    path: `/${VIDEOJS_VERSION}/${name}`,
    integrity: sriOf(readFileSync(join(pkgDir, "dist", name))),
  });
  return { css: file("video-js.css"), js: file("video.min.js") };
}
