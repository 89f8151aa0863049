// Layui's style sheet, script and icon fonts, served at /layui/ in dev and
// copied to layui/ in the build. Only the files listed here are exposed.
import { createReadStream } from "node:fs";
import { readFile } from "node:fs/promises";
import { join } from "node:path";

export const LAYUI_FILES = new Map([
  ["css/layui.css", "text/css"],
  ["layui.js", "text/javascript"],
  ["font/iconfont.eot", "application/vnd.ms-fontobject"],
  ["font/iconfont.svg", "image/svg+xml"],
  ["font/iconfont.ttf", "font/ttf"],
  ["font/iconfont.woff", "font/woff"],
  ["font/iconfont.woff2", "font/woff2"],
]);

export function layui({ root }) {
  const dist = join(root, "node_modules", "layui", "dist");
  return {
    name: "lumavo-layui",
    configureServer(server) {
      server.middlewares.use("/layui", (req, res, next) => {
        // The style sheet asks for its fonts with a query (?v=282): look up the path alone.
        const name = new URL(req.url ?? "/", "http://dev").pathname.slice(1);
        const type = LAYUI_FILES.get(name);
        if (type === undefined || (req.method !== "GET" && req.method !== "HEAD")) return next();
        res.setHeader("Content-Type", type);
        if (req.method === "HEAD") return res.end();
        createReadStream(join(dist, name))
          .on("error", next)
          .pipe(res);
      });
    },
    async generateBundle() {
      for (const name of LAYUI_FILES.keys()) {
        this.emitFile({ type: "asset", fileName: `layui/${name}`, source: await readFile(join(dist, name)) });
      }
    },
  };
}
