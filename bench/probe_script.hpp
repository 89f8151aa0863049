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
    let started = false, told = false, watching = 0;
    const tell = () => {
      if (told || video.currentTime <= 0) return;
      told = true;
      clearInterval(watching);
      const controls = document.querySelector(".vjs-control-bar") ? "library" : "own";
      new Image().src = playing + "?controls=" + controls + "&t=" + Date.now();
    };
    const start = () => {
      if (started) return;
      started = true;
      video.muted = true;
      // The element's own timeupdate comes only every quarter second or so: its time is read far more often.
      if (!watching) watching = setInterval(tell, 4);
      video.play().catch(() => { started = false; setTimeout(start, 100); });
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

// The playback figure's script, beside probe_script in the player page: plays the video once it can (as a
// click on play would: window.__benchPlay, which the host calls in the engine's programs, where a page may
// not start sound by itself), lets it run for `warmup` seconds, then asks for `url` with phase=start, and
// `seconds` later with phase=end and the element's dropped and total frames (getVideoPlaybackQuality),
// then pauses it for the paused figures.
inline std::string playback_script(const std::string& url, double seconds, double warmup = 3) {
  return "const benchPlayback = \"" + escape_js(url) + "\", benchWarmup = " + std::to_string(warmup) +
         ", benchSeconds = " + std::to_string(seconds) + ";\n" + R"JS((() => {
  const send = (query) => { new Image().src = benchPlayback + "?" + query + "&t=" + Date.now(); };
  const playback = (video) => {
    let playing = false;
    window.__benchPlay = () => {
      if (playing) return true;
      if (video.readyState >= 3) video.play().catch(() => {});
      return false;
    };
    video.addEventListener("playing", () => {
      if (playing) return;
      playing = true;
      setTimeout(() => {
        send("phase=start");
        setTimeout(() => {
          const q = video.getVideoPlaybackQuality();
          const box = video.getBoundingClientRect();  // the area each frame repaints
          send(`phase=end&dropped=${q.droppedVideoFrames}&total=${q.totalVideoFrames}&time=${video.currentTime}` +
            `&box=${Math.round(box.width)}x${Math.round(box.height)}`);
          video.pause();  // the paused figure follows
        }, benchSeconds * 1000);
      }, benchWarmup * 1000);
    }, { once: true });
    video.addEventListener("canplay", () => window.__benchPlay(), { once: true });
  };
  new MutationObserver(() => {
    const video = document.querySelector("video");
    if (video && !video.__benchPlayback) {
      video.__benchPlayback = true;
      playback(video);
    }
  }).observe(document, { childList: true, subtree: true });
})();)JS";
}

// For the catalogue page: once the page has scrolled and then stood still for half a second, asks for
// `url` with the distance scrolled (y, px) and the grid's row pitch (px), read off its cards.
inline std::string scroll_script(const std::string& url) {
  return R"JS((() => {
  const report = ")JS" +
         escape_js(url) + R"JS(";
  let timer = 0;
  addEventListener("scroll", () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const cards = document.querySelectorAll(".layui-container > .grid-container > *");
      const pitch = cards.length > 4 ? cards[4].getBoundingClientRect().top - cards[0].getBoundingClientRect().top : 0;
      new Image().src = `${report}?y=${scrollY}&pitch=${pitch}&t=${Date.now()}`;
    }, 500);
  }, { passive: true });
})();)JS";
}

}  // namespace bench
