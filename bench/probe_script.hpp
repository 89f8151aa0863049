// The script that the bench puts into the player page of every program it measures (bench/frame_probe.cpp
// for the engine's, bench/external.cpp's site server for the peer's): the same text in all of them.
#pragma once

#include <cstdlib>
#include <string>

namespace bench {

inline std::string quoted(const char* text) {
  std::string escaped = "\"";
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '"' || *c == '\\') escaped += '\\';
    escaped += *c;
  }
  return escaped + "\"";
}

inline const char* env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// `report`: asked for once the first video frame has been painted; `play` (empty: no playback): asked for
// with phase=start after `warmup` seconds of playback and phase=end `seconds` later.
inline std::string probe_script(const char* report, const char* play, const char* warmup, const char* seconds) {
  return "const benchPlayUrl = " + quoted(play) + ", benchWarmup = " + std::to_string(std::atof(warmup)) +
         ", benchSeconds = " + std::to_string(std::atof(seconds)) + ";\n" + R"JS((() => {
  const report = )JS" +
         quoted(report) + R"JS(;
  let sent = false;
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    if (sent) return;
    sent = true;
    new Image().src = report + "?t=" + Date.now();
  }));
  const watch = (video) => {
    if (video.__benchProbe) return;
    video.__benchProbe = true;
    if (video.readyState >= 2) painted();
    else video.addEventListener("loadeddata", painted, { once: true });
    if (benchPlayUrl) playback(video);
  };
  const send = (query) => { new Image().src = benchPlayUrl + "?" + query + "&t=" + Date.now(); };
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
          send(`phase=end&dropped=${q.droppedVideoFrames}&total=${q.totalVideoFrames}&time=${video.currentTime}`);
          video.pause();  // the paused figure follows
        }, benchSeconds * 1000);
      }, benchWarmup * 1000);
    }, { once: true });
    video.addEventListener("canplay", () => window.__benchPlay(), { once: true });
  };
  new MutationObserver(() => { if (!sent) document.querySelectorAll("video").forEach(watch); })
    .observe(document, { childList: true, subtree: true });
})();)JS";
}

// For the catalogue page: once the page has scrolled and then stood still for half a second, asks for
// `report` with the distance scrolled (y, px) and the grid's row pitch (px), read off its cards.
inline std::string scroll_script(const char* report) {
  return R"JS((() => {
  const report = )JS" +
         quoted(report) + R"JS(;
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
