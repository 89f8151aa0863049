// The round-trip loop both programs run in their page, so that both figures are taken the same way.
#pragma once

#include <string>

#include <fmt/core.h>

namespace bench {

// The body of an async page function. Needs `one()`, which makes one call and resolves with its answer, and
// `answered(value)`, which tells a right answer. Waits a second for the page to settle (posters decoded,
// nothing left to draw), warms up, then takes `n` calls one after another and `n` at once, five times over;
// gives the median of each and the number of right answers per repetition.
inline std::string roundtrip_loop(int n) {
  return fmt::format(R"JS(
    await new Promise((resolve) => setTimeout(resolve, 1000));
    for (let i = 0; i < 500; i++) await one();
    const seq = [], par = [];
    let right = 0;
    for (let repetition = 0; repetition < 5; repetition++) {{
      let t = performance.now();
      for (let i = 0; i < {0}; i++) await one();
      seq.push(performance.now() - t);
      t = performance.now();
      const all = await Promise.all(Array.from({{ length: {0} }}, one));
      par.push(performance.now() - t);
      right += all.filter(answered).length;
    }}
    const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];
    return {{ seq_ms: median(seq), par_ms: median(par), answers: right / 5 }};
  )JS",
                     n);
}

}  // namespace bench
