// gzip for the package: reading follows the command line (zlib) to the
// letter, so that a world the command line refuses is refused here too;
// writing uses the platform's CompressionStream. Reading is done here rather
// than with DecompressionStream because browsers and node differ on several
// members and on bytes after the end, and no platform reader says where a
// member ended.
//
// What is read: one or more gzip members, one after the other, each with a
// valid header, deflate data, and a trailer whose CRC-32 and length match
// what was inflated. A stream cut anywhere, damaged, or followed by anything
// but another member is refused with a DamagedGzipError.

export const GZIP_MAGIC = [0x1f, 0x8b];

export function isGzip(bytes) {
  return bytes.length >= 2 && bytes[0] === GZIP_MAGIC[0] && bytes[1] === GZIP_MAGIC[1];
}

export class DamagedGzipError extends Error {
  constructor(reason) {
    super(`damaged gzip stream: ${reason}`);
    this.name = 'DamagedGzipError';
    this.reason = reason;
  }
}

const CRC_TABLE = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

// The CRC-32 of gzip and zip; `crc` continues an earlier one.
export function crc32(bytes, crc = 0) {
  let c = ~crc;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// Lengths 3..258 and distances 1..32768: base and extra bits per symbol.
const LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
  67, 83, 99, 115, 131, 163, 195, 227, 258];
const LENGTH_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4,
  5, 5, 5, 5, 0];
const DISTANCE_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385,
  513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577];
const DISTANCE_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10,
  10, 11, 11, 12, 12, 13, 13];
// The order in which the code length code's lengths are stored.
const CODE_LENGTH_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

// A decoding table indexed by the next `bits` input bits (first bit
// lowest); each entry is symbol << 4 | code length, 0 where no code lands.
// As zlib: an over-subscribed set is refused, and so is an incomplete one
// unless it is a single code of one bit (or, for distances, no code at all).
function buildTable(lengths, count, what, allowIncomplete) {
  const perLength = new Uint16Array(16);
  let bits = 0;
  for (let s = 0; s < count; s++) {
    perLength[lengths[s]]++;
    if (lengths[s] > bits) bits = lengths[s];
  }
  perLength[0] = 0;
  let left = 1;
  for (let len = 1; len <= 15; len++) {
    left = (left << 1) - perLength[len];
    if (left < 0) throw new DamagedGzipError(`invalid ${what} code lengths`);
  }
  if (left > 0 && !(allowIncomplete && bits <= 1)) {
    throw new DamagedGzipError(`incomplete ${what} code lengths`);
  }
  const size = 1 << bits;
  const table = new Int32Array(size);
  const next = new Uint16Array(16);
  for (let len = 1, code = 0; len <= 15; len++) {
    code = (code + perLength[len - 1]) << 1;
    next[len] = code;
  }
  for (let s = 0; s < count; s++) {
    const len = lengths[s];
    if (len === 0) continue;
    const code = next[len]++;
    let reversed = 0;
    for (let i = 0; i < len; i++) reversed |= ((code >>> i) & 1) << (len - 1 - i);
    for (let i = reversed; i < size; i += 1 << len) table[i] = (s << 4) | len;
  }
  return { table, bits };
}

const FIXED = (() => {
  const lengths = new Uint8Array(288);
  lengths.fill(8, 0, 144);
  lengths.fill(9, 144, 256);
  lengths.fill(7, 256, 280);
  lengths.fill(8, 280, 288);
  const distances = new Uint8Array(32).fill(5);
  return {
    literals: buildTable(lengths, 288, 'literal/length', false),
    distances: buildTable(distances, 32, 'distance', false),
  };
})();

// Inflates deflate data and gzip members into one growing buffer.
class Inflater {
  constructor(input) {
    this.input = input;
    this.pos = 0;         // next input byte to load into `bitBuffer`
    this.bitBuffer = 0;
    this.bitCount = 0;
    this.padding = 0;     // zero bytes loaded past the end of the input
    this.out = new Uint8Array(Math.max(1024, input.length * 4));
    this.length = 0;
  }

  cut() {
    return new DamagedGzipError('the stream is cut short');
  }

  need(count) {
    while (this.bitCount < count) {
      if (this.pos < this.input.length) {
        this.bitBuffer |= this.input[this.pos++] << this.bitCount;
      } else if (++this.padding > 4) {
        // A code never looks more than two bytes ahead of what it uses:
        // this much padding means the data itself ran out.
        throw this.cut();
      }
      this.bitCount += 8;
    }
  }

  bits(count) {
    this.need(count);
    const value = this.bitBuffer & ((1 << count) - 1);
    this.bitBuffer >>>= count;
    this.bitCount -= count;
    return value;
  }

  // Gives back the whole bytes still in the bit buffer (the partial one is
  // dropped): the next byte to read is then the first one not used. The
  // padding was loaded last; if any of it was used, the input was cut.
  alignToByte() {
    const whole = this.bitCount >> 3;
    if (whole < this.padding) throw this.cut();
    this.pos -= whole - this.padding;
    this.padding = 0;
    this.bitBuffer = 0;
    this.bitCount = 0;
  }

  grow(needed) {
    let size = this.out.length * 2;
    while (size < needed) size *= 2;
    const bigger = new Uint8Array(size);
    bigger.set(this.out.subarray(0, this.length));
    this.out = bigger;
  }

  byteAt(offset) {
    if (offset >= this.input.length) throw this.cut();
    return this.input[offset];
  }

  // One gzip member from this.pos; its text is appended to `out`.
  member() {
    const start = this.pos;
    const byte = (i) => this.byteAt(start + i);
    if (byte(0) !== 0x1f || byte(1) !== 0x8b) {
      throw new DamagedGzipError('bytes after the end that are no gzip member');
    }
    if (byte(2) !== 8) throw new DamagedGzipError('unknown compression method');
    const flags = byte(3);
    if (flags & 0xe0) throw new DamagedGzipError('unknown header flags');
    let at = start + 10;
    this.byteAt(at - 1);
    if (flags & 4) {  // extra field
      const length = this.byteAt(at) | (this.byteAt(at + 1) << 8);
      at += 2 + length;
      if (at > this.input.length) throw this.cut();
    }
    for (const flag of [8, 16]) {  // file name, comment: zero-terminated
      if (flags & flag) {
        while (this.byteAt(at) !== 0) at++;
        at++;
      }
    }
    if (flags & 2) {  // header CRC: the low half of the header's CRC-32
      const stored = this.byteAt(at) | (this.byteAt(at + 1) << 8);
      if (stored !== (crc32(this.input.subarray(start, at)) & 0xffff)) {
        throw new DamagedGzipError('header CRC mismatch');
      }
      at += 2;
    }
    this.pos = at;
    const textStart = this.length;
    this.deflate();
    this.alignToByte();
    const trailer = this.pos;
    if (trailer + 8 > this.input.length) throw this.cut();
    const view = new DataView(this.input.buffer, this.input.byteOffset + trailer, 8);
    if (view.getUint32(0, true) !== crc32(this.out.subarray(textStart, this.length))) {
      throw new DamagedGzipError('CRC-32 mismatch');
    }
    if (view.getUint32(4, true) !== ((this.length - textStart) >>> 0)) {
      throw new DamagedGzipError('length mismatch');
    }
    this.pos = trailer + 8;
    return textStart;
  }

  deflate() {
    const memberStart = this.length;
    for (;;) {
      const last = this.bits(1);
      const type = this.bits(2);
      if (type === 0) this.stored();
      else if (type === 1) this.codes(FIXED.literals, FIXED.distances, memberStart);
      else if (type === 2) this.dynamic(memberStart);
      else throw new DamagedGzipError('invalid block type');
      if (last) return;
    }
  }

  stored() {
    this.alignToByte();
    const at = this.pos;
    if (at + 4 > this.input.length) throw this.cut();
    const length = this.input[at] | (this.input[at + 1] << 8);
    const check = this.input[at + 2] | (this.input[at + 3] << 8);
    if (length !== (~check & 0xffff)) throw new DamagedGzipError('invalid stored block lengths');
    if (at + 4 + length > this.input.length) throw this.cut();
    if (this.length + length > this.out.length) this.grow(this.length + length);
    this.out.set(this.input.subarray(at + 4, at + 4 + length), this.length);
    this.length += length;
    this.pos = at + 4 + length;
  }

  dynamic(memberStart) {
    const literalCount = this.bits(5) + 257;
    const distanceCount = this.bits(5) + 1;
    const codeLengthCount = this.bits(4) + 4;
    if (literalCount > 286 || distanceCount > 30) {
      throw new DamagedGzipError('too many length or distance symbols');
    }
    const codeLengths = new Uint8Array(19);
    for (let i = 0; i < codeLengthCount; i++) codeLengths[CODE_LENGTH_ORDER[i]] = this.bits(3);
    const lengthCode = buildTable(codeLengths, 19, 'code length', false);
    const lengths = new Uint8Array(literalCount + distanceCount);
    for (let i = 0; i < lengths.length;) {
      this.need(lengthCode.bits);
      const entry = lengthCode.table[this.bitBuffer & ((1 << lengthCode.bits) - 1)];
      if (entry === 0) throw new DamagedGzipError('invalid code lengths set');
      this.bitBuffer >>>= entry & 15;
      this.bitCount -= entry & 15;
      const symbol = entry >> 4;
      if (symbol < 16) {
        lengths[i++] = symbol;
        continue;
      }
      let repeat;
      let value = 0;
      if (symbol === 16) {
        if (i === 0) throw new DamagedGzipError('invalid bit length repeat');
        value = lengths[i - 1];
        repeat = 3 + this.bits(2);
      } else if (symbol === 17) {
        repeat = 3 + this.bits(3);
      } else {
        repeat = 11 + this.bits(7);
      }
      if (i + repeat > lengths.length) throw new DamagedGzipError('invalid bit length repeat');
      lengths.fill(value, i, i + repeat);
      i += repeat;
    }
    if (lengths[256] === 0) throw new DamagedGzipError('invalid code -- missing end-of-block');
    const literals = buildTable(lengths, literalCount, 'literal/length', true);
    const distances = buildTable(lengths.subarray(literalCount), distanceCount, 'distance', true);
    this.codes(literals, distances, memberStart);
  }

  // The symbols of one block up to its end code. The hot loop: the bit
  // buffer and output live in locals and go back to `this` at the end.
  codes(literals, distances, memberStart) {
    const input = this.input;
    const inputLength = input.length;
    const literalTable = literals.table;
    const literalBits = literals.bits;
    const literalMask = (1 << literalBits) - 1;
    const distanceTable = distances.table;
    const distanceBits = distances.bits;
    const distanceMask = (1 << distanceBits) - 1;
    let out = this.out;
    let length = this.length;
    let buffer = this.bitBuffer;
    let count = this.bitCount;
    let pos = this.pos;
    let padding = this.padding;
    try {
      for (;;) {
        while (count < literalBits) {
          if (pos < inputLength) buffer |= input[pos++] << count;
          else if (++padding > 4) throw this.cut();
          count += 8;
        }
        const entry = literalTable[buffer & literalMask];
        const codeLength = entry & 15;
        if (codeLength === 0) throw new DamagedGzipError('invalid literal/length code');
        buffer >>>= codeLength;
        count -= codeLength;
        let symbol = entry >> 4;
        if (symbol < 256) {
          if (length === out.length) {
            this.length = length;
            this.grow(length + 1);
            out = this.out;
          }
          out[length++] = symbol;
          continue;
        }
        if (symbol === 256) break;
        symbol -= 257;
        if (symbol >= 29) throw new DamagedGzipError('invalid literal/length code');
        let extra = LENGTH_EXTRA[symbol];
        let matchLength = LENGTH_BASE[symbol];
        if (extra) {
          while (count < extra) {
            if (pos < inputLength) buffer |= input[pos++] << count;
            else if (++padding > 4) throw this.cut();
            count += 8;
          }
          matchLength += buffer & ((1 << extra) - 1);
          buffer >>>= extra;
          count -= extra;
        }
        while (count < distanceBits) {
          if (pos < inputLength) buffer |= input[pos++] << count;
          else if (++padding > 4) throw this.cut();
          count += 8;
        }
        const distanceEntry = distanceTable[buffer & distanceMask];
        const distanceLength = distanceEntry & 15;
        if (distanceLength === 0) throw new DamagedGzipError('invalid distance code');
        buffer >>>= distanceLength;
        count -= distanceLength;
        const distanceSymbol = distanceEntry >> 4;
        if (distanceSymbol >= 30) throw new DamagedGzipError('invalid distance code');
        extra = DISTANCE_EXTRA[distanceSymbol];
        let distance = DISTANCE_BASE[distanceSymbol];
        if (extra) {
          while (count < extra) {
            if (pos < inputLength) buffer |= input[pos++] << count;
            else if (++padding > 4) throw this.cut();
            count += 8;
          }
          distance += buffer & ((1 << extra) - 1);
          buffer >>>= extra;
          count -= extra;
        }
        if (distance > length - memberStart) {
          throw new DamagedGzipError('invalid distance too far back');
        }
        if (length + matchLength > out.length) {
          this.length = length;
          this.grow(length + matchLength);
          out = this.out;
        }
        let from = length - distance;
        if (distance >= matchLength) {
          out.copyWithin(length, from, from + matchLength);
          length += matchLength;
        } else {
          for (let end = length + matchLength; length < end;) out[length++] = out[from++];
        }
      }
    } finally {
      this.length = length;
      this.bitBuffer = buffer;
      this.bitCount = count;
      this.pos = pos;
      this.padding = padding;
    }
  }
}

// The text inside a gzip stream of one or more members.
export function gunzip(bytes) {
  const inflater = new Inflater(bytes);
  do {
    inflater.member();
  } while (inflater.pos < bytes.length);
  return inflater.out.subarray(0, inflater.length);
}

// Compresses `pieces` (Uint8Arrays, in order) into one gzip member.
export async function gzip(pieces) {
  const stream = new Blob(pieces).stream().pipeThrough(new CompressionStream('gzip'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}
