// The before and after texts of one world cut into runs, with the words
// that the conversion changed marked. Renaming touches words only, never
// the delimiters between them, so the two texts are walked in step: word
// for word, delimiter for delimiter.

const DELIMITERS = new Uint8Array(256);
for (const c of ' \t[]{}#,.\n\r\0') DELIMITERS[c.charCodeAt(0)] = 1;

const DRAFT = new TextEncoder().encode('#VRML Draft #2 V2.0 utf8');
const FINAL = new TextEncoder().encode('#VRML V2.0 utf8');
const BYTE_ORDER_MARK = Uint8Array.of(0xef, 0xbb, 0xbf);

function startsWith(bytes, prefix) {
  if (bytes.length < prefix.length) return false;
  for (let i = 0; i < prefix.length; i++) if (bytes[i] !== prefix[i]) return false;
  return true;
}

function wordEnd(bytes, at) {
  while (at < bytes.length && !DELIMITERS[bytes[at]]) at++;
  return at;
}

function sameBytes(a, aStart, aEnd, b, bStart, bEnd) {
  if (aEnd - aStart !== bEnd - bStart) return false;
  for (let i = 0; i < aEnd - aStart; i++) if (a[aStart + i] !== b[bStart + i]) return false;
  return true;
}

// Runs for `before` and `after`: [{ text, marked }], the marked ones the
// changed header and renamed words. At most about `limit` bytes of `before`
// are shown (and as much of `after` as goes with it); `cut` says whether
// there was more, `headerChanged` whether the first runs are the headers.
export function markChanges(before, after, limit = Infinity) {
  const decoder = new TextDecoder();
  const sides = [[], []];
  const texts = [before, after];
  const plainFrom = [0, 0];
  const at = [0, 0];
  const flushPlain = (side, end) => {
    if (end > plainFrom[side]) {
      sides[side].push({ text: decoder.decode(texts[side].subarray(plainFrom[side], end)), marked: false });
    }
  };
  const mark = (side, start, end) => {
    flushPlain(side, start);
    sides[side].push({ text: decoder.decode(texts[side].subarray(start, end)), marked: true });
    plainFrom[side] = end;
  };
  // A byte-order mark before the header is kept by the conversion: it
  // stays, unmarked, in front of both headers.
  const start = startsWith(before, BYTE_ORDER_MARK) && startsWith(after, BYTE_ORDER_MARK)
    ? BYTE_ORDER_MARK.length : 0;
  at[0] = start;
  at[1] = start;
  const headerChanged = startsWith(before.subarray(start), DRAFT) && startsWith(after.subarray(start), FINAL);
  if (headerChanged) {
    mark(0, start, start + DRAFT.length);
    mark(1, start, start + FINAL.length);
    at[0] = start + DRAFT.length;
    at[1] = start + FINAL.length;
  }
  while (at[0] < before.length && at[1] < after.length && at[0] < limit) {
    const b = before[at[0]];
    if (DELIMITERS[b]) {
      if (after[at[1]] !== b) break;  // not two sides of one conversion
      at[0]++;
      at[1]++;
      continue;
    }
    const beforeEnd = wordEnd(before, at[0]);
    const afterEnd = wordEnd(after, at[1]);
    if (!sameBytes(before, at[0], beforeEnd, after, at[1], afterEnd)) {
      mark(0, at[0], beforeEnd);
      mark(1, at[1], afterEnd);
    }
    at[0] = beforeEnd;
    at[1] = afterEnd;
  }
  const cut = at[0] < before.length || at[1] < after.length;
  if (!cut) {
    at[0] = before.length;
    at[1] = after.length;
  }
  flushPlain(0, at[0]);
  flushPlain(1, at[1]);
  return { before: sides[0], after: sides[1], cut, headerChanged };
}
