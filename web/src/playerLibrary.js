// The video player library comes from the content network, which a school or office network may block, stall
// or slow to a crawl. Only the player page asks for it, so the catalogue never waits on that network; the
// player shows the video with the web view's own controls at once (the element carries `controls`) and lets
// the library take the element over through its automatic set-up (`data-setup`) only if it arrives in time.
//
// In time means: within `libraryWaitMs` of the player opening, and before the learner has started the video. After
// that the library stays out for good: a late library would swap the controls under the learner's hand, or
// rebuild an element that is playing. Five seconds covers the library's 690 KB on a poor line (2 Mbit/s and
// 300 ms round trips take about four), and is short enough that a learner who waits for a blocked network is
// not kept looking at controls that are about to change.
export const libraryWaitMs = 5000;

// The files as the build names them: addresses on the content network and their integrity values.
const files = import.meta.env.LUMAVO_PLAYER_LIBRARY;

function element(doc, name, attributes) {
  const node = doc.createElement(name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  return node;
}

// Starts loading the library for `video`, the element with `data-setup`. Returns a function that ends the
// wait (when the page goes away).
export function loadPlayerLibrary(video) {
  const doc = video.ownerDocument;
  let waiting = true;
  const sheet = element(doc, "link", {
    rel: "stylesheet",
    href: files.css.href,
    integrity: files.css.integrity,
    crossorigin: "anonymous",
  });
  const script = element(doc, "script", { src: files.js.src, integrity: files.js.integrity, crossorigin: "anonymous" });

  const settle = () => {
    waiting = false;
    clearTimeout(timer);
    video.removeEventListener("play", giveUp);
  };
  function giveUp() {
    if (!waiting) return;
    // The library's automatic set-up passes by an element without `data-setup`, and a style sheet that is
    // no longer in the document styles nothing: whatever arrives later leaves the video as it is.
    video.removeAttribute("data-setup");
    sheet.remove();
    settle();
  }
  const timer = setTimeout(giveUp, libraryWaitMs);
  video.addEventListener("play", giveUp);

  // Without its skin the library's controls would be unusable: a sheet that fails sends the library away too.
  sheet.addEventListener("error", giveUp);
  script.addEventListener("load", settle);
  script.addEventListener("error", giveUp);

  // The library's skin comes after Layui's rules and before the page's own, as in every window's document.
  const layui = doc.head.querySelector('link[rel="stylesheet"][href$="/layui/css/layui.css"]');
  if (layui) layui.after(sheet);
  else doc.head.prepend(sheet);
  // Both are fetched at once; the sheet, twelve times smaller and asked for first, applies before the script
  // has arrived.
  doc.body.append(script);

  return giveUp;
}
