// Reading the lesson catalogue's answer, and what one card shows of a record.

// An answer past this many bytes is refused: the list keeps what it held and the console says why. About
// 40,000 lessons of ordinary size; parsing it stays a short pause and its records a few tens of MB.
export const maxAnswerBytes = 8 * 1024 * 1024;

// The answer's records, or null when the body is too large. Reads the body in its chunks and stops
// reading at the limit, so an endless or huge answer costs no more than the limit. A body that is not
// JSON throws, as the page's other failures do.
export async function readLessons(response, limit = maxAnswerBytes) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const parts = [];
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    bytes += value.byteLength;
    if (bytes > limit) {
      reader.cancel().catch(() => {});
      return null;
    }
    parts.push(decoder.decode(value, { stream: true }));
  }
  parts.push(decoder.decode());
  const data = JSON.parse(parts.join(""));
  return Array.isArray(data) ? data : [];
}

// A card shows text only: a field of any other type shows as empty.
const text = (value) => (typeof value === "string" ? value : "");

export function cardOf(record) {
  return {
    id: record?.id,
    poster: text(record?.poster),
    videoUrl: text(record?.videoUrl),
    description: text(record?.description),
  };
}
