// The script that tells the bench what the player page did, the same in every program measured: injected at
// document start by bench/frame_probe.cpp into Lumavo and the baseline, and written into the page shell by the
// bench's own site server for the peer.
//
// Once a <video> has its first frame and two animation frames have gone by, so that frame has been drawn, it
// asks for an image at `frame_url` once. With a `play_url`, it also starts the video as soon as it can play
// (muted, as a page may without a gesture), as a learner who presses play at once would, and asks for an image
// at `play_url` once the video's time advances, saying whose controls the video shows then.
#pragma once

#include <string>

namespace bench {

inline std::string escape_js(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

inline std::string probe_script(const std::string& frame_url, const std::string& play_url = {}) {
  return R"JS((() => {
  const report = ")JS" +
         escape_js(frame_url) + R"JS(";
  const playing = ")JS" +
         escape_js(play_url) + R"JS(";
  let sent = false;
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    if (sent) return;
    sent = true;
    new Image().src = report + "?t=" + Date.now();
  }));
  const play = (video) => {
    let started = false, told = false;
    const start = () => {
      if (started) return;
      started = true;
      video.muted = true;
      video.play().catch(() => { started = false; setTimeout(start, 100); });
    };
    const tell = () => {
      if (told || video.currentTime <= 0) return;
      told = true;
      const controls = document.querySelector(".vjs-control-bar") ? "library" : "own";
      new Image().src = playing + "?controls=" + controls + "&t=" + Date.now();
    };
    video.addEventListener("timeupdate", tell);
    if (video.readyState >= 3) start();
    else video.addEventListener("canplay", start, { once: true });
  };
  const watch = (video) => {
    if (video.__benchProbe) return;
    video.__benchProbe = true;
    if (video.readyState >= 2) painted();
    else video.addEventListener("loadeddata", painted, { once: true });
    if (playing) play(video);
  };
  new MutationObserver(() => document.querySelectorAll("video").forEach(watch))
    .observe(document, { childList: true, subtree: true });
})();)JS";
}

}  // namespace bench
