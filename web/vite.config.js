import { fileURLToPath } from "node:url";
import vue from "@vitejs/plugin-vue";
import { defineConfig } from "vite";
import { layui } from "./tooling/layui.js";
import { pageShell, playerLibrary } from "./tooling/page-shell.js";
import { readSettings, videojsFiles } from "./tooling/settings.js";

const root = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig(() => {
  let settings;
  let files;
  try {
    settings = readSettings(process.env);
    files = videojsFiles(root);
  } catch (error) {
    // A stack trace would only hide the one line that matters.
    console.error(`\nLumavo web build: ${error.message}\n`);
    process.exit(1);
  }
  return {
    root,
    plugins: [vue(), layui({ root }), pageShell({ catalogueOrigin: settings.catalogueOrigin })],
    define: {
      "import.meta.env.LUMAVO_CATALOGUE_ORIGIN": JSON.stringify(settings.catalogueOrigin),
      "import.meta.env.LUMAVO_PLAYER_LIBRARY": JSON.stringify(playerLibrary({ contentOrigin: settings.contentOrigin, files })),
    },
    server: { host: "127.0.0.1", port: 1420, strictPort: true },
    preview: { host: "127.0.0.1", port: 1420, strictPort: true },
    // Unminified, the style sheet keeps the rules exactly as the components write them.
    build: { sourcemap: false, cssMinify: false },
  };
});
