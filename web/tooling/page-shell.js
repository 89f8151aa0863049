// Fills the content-network addresses and integrity values into index.html,
// in dev and build alike, before Vite reads the document.
import { videojsFiles } from "./settings.js";

const escapeAttr = (text) =>
  text.replace(/[&"<>]/g, (c) => ({ "&": "&amp;", '"': "&quot;", "<": "&lt;", ">": "&gt;" })[c]);

export function pageShell({ root, contentOrigin }) {
  const fill = {
    name: "lumavo-page-shell",
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        // Read per request in dev so a reinstall is picked up without a restart.
        const { css, js } = videojsFiles(root);
        const values = {
          VIDEOJS_CSS_URL: contentOrigin + css.path,
          VIDEOJS_CSS_INTEGRITY: css.integrity,
          VIDEOJS_JS_URL: contentOrigin + js.path,
          VIDEOJS_JS_INTEGRITY: js.integrity,
        };
        return html.replace(/\{\{(\w+)\}\}/g, (token, key) => {
          if (!(key in values)) throw new Error(`index.html names an unknown value ${token}`);
          return escapeAttr(values[key]);
        });
      },
    },
  };
  // Vite drops the vite-ignore marker of the Layui tags but leaves the space before it.
  const tidy = {
    name: "lumavo-page-shell-tidy",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace(/" {2,}\/>/g, '" />').replace(/" +>/g, '">'),
    },
  };
  return [fill, tidy];
}
