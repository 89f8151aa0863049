// How a page reads the host's answer text to one call (docs/bridge.md): {id, ok, value}; the value resolves
// the call, or is the reason it is rejected with. The test harness's pages read answers with this same file.
export function readAnswer(text) {
  const answer = JSON.parse(text);
  if (answer?.ok === true) return answer.value;
  throw answer?.value;
}
