// Fills the build's values into index.html, in dev and build alike, before Vite reads the document.
const escapeAttr = (text) =>
  text.replace(/[&"<>]/g, (c) => ({ "&": "&amp;", '"': "&quot;", "<": "&lt;", ">": "&gt;" })[c]);

export function pageShell({ catalogueOrigin }) {
  const fill = {
    name: "lumavo-page-shell",
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        const values = { CATALOGUE_ORIGIN: catalogueOrigin };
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

// What the player page loads from the content network (src/playerLibrary.js), with the integrity values of
// the copies installed here. Read when the build starts: `npm ci` again means a new build or dev server.
export function playerLibrary({ contentOrigin, files }) {
  return {
    css: { href: contentOrigin + files.css.path, integrity: files.css.integrity },
    js: { src: contentOrigin + files.js.path, integrity: files.js.integrity },
  };
}
