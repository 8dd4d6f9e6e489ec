// A small GIF writer for test images: one global colour table, a graphic
// control block per frame, and LZW data that stays at the smallest code
// size by clearing the table before it would grow.

function lzw(indices, minCodeSize) {
  const clear = 1 << minCodeSize;
  const size = minCodeSize + 1;
  const perClear = clear - 2;
  const bytes = [];
  let acc = 0;
  let bits = 0;
  const put = (code) => {
    acc |= code << bits;
    bits += size;
    while (bits >= 8) {
      bytes.push(acc & 0xff);
      acc >>= 8;
      bits -= 8;
    }
  };
  for (let i = 0; i < indices.length; i++) {
    if (i % perClear === 0) put(clear);
    put(indices[i]);
  }
  put(clear + 1);
  if (bits > 0) bytes.push(acc & 0xff);
  const out = [minCodeSize];
  for (let i = 0; i < bytes.length; i += 255) {
    const block = bytes.slice(i, i + 255);
    out.push(block.length, ...block);
  }
  out.push(0);
  return out;
}

// Rows in the order of the four interlace passes: every 8th from 0, every
// 8th from 4, every 4th from 2, every 2nd from 1.
function interlace(indices, width, height) {
  const out = [];
  for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]])
    for (let y = start; y < height; y += step) out.push(...indices.slice(y * width, (y + 1) * width));
  return out;
}

const u16 = (v) => [v & 0xff, (v >> 8) & 0xff];

// gif: {width, height, palette: [[r, g, b], ...] (up to 256), frames: [{left,
// top, width, height, indices, delay (centiseconds), disposal, transparent,
// interlaced}]}; indices are in display order, rows top to bottom.
export function encodeGif({ width, height, palette, frames }) {
  let bitsPerColour = 1;
  while (1 << bitsPerColour < palette.length) bitsPerColour++;
  const tableSize = 1 << bitsPerColour;
  const out = [...Buffer.from('GIF89a', 'latin1'), ...u16(width), ...u16(height), 0x80 | (bitsPerColour - 1), 0, 0];
  for (let i = 0; i < tableSize; i++) out.push(...(palette[i] ?? [0, 0, 0]));
  // Loop for ever.
  out.push(0x21, 0xff, 0x0b, ...Buffer.from('NETSCAPE2.0', 'latin1'), 0x03, 0x01, 0, 0, 0);
  for (const f of frames) {
    const transparent = f.transparent !== undefined;
    out.push(0x21, 0xf9, 0x04, ((f.disposal ?? 0) << 2) | (transparent ? 1 : 0), ...u16(f.delay ?? 0), transparent ? f.transparent : 0, 0);
    out.push(0x2c, ...u16(f.left ?? 0), ...u16(f.top ?? 0), ...u16(f.width), ...u16(f.height), f.interlaced ? 0x40 : 0);
    const indices = f.interlaced ? interlace(f.indices, f.width, f.height) : f.indices;
    out.push(...lzw(indices, Math.max(2, bitsPerColour)));
  }
  out.push(0x3b);
  return Uint8Array.from(out);
}
