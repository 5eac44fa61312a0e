// A zip archive of the converted folder, written in the page: each entry
// deflated where the browser can (CompressionStream 'deflate-raw') and where
// that makes it smaller, else stored. Names are UTF-8 paths with '/'. No
// zip64: a tab holds far less than the 4 GB and 65,535 entries it is for.

import { crc32 } from '../src/gzip.js';

async function deflateRaw(bytes) {
  try {
    const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate-raw'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  } catch {
    return null;  // no 'deflate-raw' here: stored
  }
}

// DOS date and time of `date`, as zip keeps them.
function dosTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((Math.max(date.getFullYear(), 1980) - 1980) << 9) |
    ((date.getMonth() + 1) << 5) | date.getDate();
  return { time, day };
}

// `entries`: [{ path, bytes, date }]. Resolves to a Blob of the archive.
export async function makeZip(entries) {
  if (entries.length > 0xffff) throw new RangeError('more than 65,535 files for one zip');
  const encoder = new TextEncoder();
  const parts = [];
  const central = [];
  let offset = 0;
  for (const { path, bytes, date = new Date() } of entries) {
    const name = encoder.encode(path);
    const crc = crc32(bytes);
    const deflated = await deflateRaw(bytes);
    const useDeflate = deflated !== null && deflated.length < bytes.length;
    const data = useDeflate ? deflated : bytes;
    const { time, day } = dosTime(date);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);            // version needed: 2.0
    local.setUint16(6, 0x0800, true);        // the name is UTF-8
    local.setUint16(8, useDeflate ? 8 : 0, true);
    local.setUint16(10, time, true);
    local.setUint16(12, day, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, bytes.length, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, 0, true);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);            // made by: 2.0, MS-DOS attributes
    for (const [at, size] of [[6, 2], [8, 2], [10, 2], [12, 2], [14, 2], [16, 4], [20, 4], [24, 4], [28, 2]]) {
      if (size === 2) entry.setUint16(at, local.getUint16(at - 2, true), true);
      else entry.setUint32(at, local.getUint32(at - 2, true), true);
    }
    entry.setUint32(42, offset, true);       // where the local header is
    parts.push(new Uint8Array(local.buffer), name, data);
    central.push(new Uint8Array(entry.buffer), name);
    offset += 30 + name.length + data.length;
    if (offset > 0xffffffff) throw new RangeError('more than 4 GB for one zip');
  }
  const centralSize = central.reduce((sum, part) => sum + part.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, new Uint8Array(end.buffer)], { type: 'application/zip' });
}
