// A small GIF writer for test images: one global colour table, a graphic
// control block per frame, interlaced frames on request, and ordinary
// variable-width LZW data, so that large pictures stay small files.

// Bytes in growing chunks: a 1000 x 1000 x 60 picture is far past what a
// plain array of numbers should hold.
class ByteSink {
  constructor() {
    this.chunks = [];
    this.buf = new Uint8Array(1 << 16);
    this.len = 0;
  }
  push(...bytes) {
    for (const b of bytes) this.byte(b);
  }
  byte(b) {
    if (this.len === this.buf.length) {
      this.chunks.push(this.buf);
      this.buf = new Uint8Array(this.buf.length);
      this.len = 0;
    }
    this.buf[this.len++] = b;
  }
  bytes() {
    const all = [...this.chunks, this.buf.subarray(0, this.len)];
    const out = new Uint8Array(all.reduce((n, c) => n + c.length, 0));
    let at = 0;
    for (const c of all) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }
}

// LZW codes of a given width, packed low bit first into the image data's
// sub-blocks of at most 255 bytes.
function codeWriter(out) {
  const block = new Uint8Array(255);
  let blockLen = 0;
  let acc = 0;
  let bits = 0;
  const flushByte = (b) => {
    block[blockLen++] = b;
    if (blockLen === 255) {
      out.byte(255);
      for (const x of block) out.byte(x);
      blockLen = 0;
    }
  };
  return {
    put(code, codeSize) {
      acc |= code << bits;
      bits += codeSize;
      while (bits >= 8) {
        flushByte(acc & 0xff);
        acc >>>= 8;
        bits -= 8;
      }
    },
    // The last bits, the last block and the empty block.
    end() {
      if (bits > 0) flushByte(acc & 0xff);
      if (blockLen > 0) {
        out.byte(blockLen);
        for (let i = 0; i < blockLen; i++) out.byte(block[i]);
      }
      out.byte(0);
    },
  };
}

// Writes the image data: the minimum code size, then the LZW codes in
// sub-blocks, then the empty block.
function lzw(out, indices, minCodeSize) {
  const clear = 1 << minCodeSize;
  const eoi = clear + 1;
  let codeSize = minCodeSize + 1;
  let next = eoi + 1;
  let table = new Map();
  const codes = codeWriter(out);
  const put = (code) => codes.put(code, codeSize);
  out.byte(minCodeSize);
  put(clear);
  if (indices.length > 0) {
    let prefix = indices[0];
    for (let i = 1; i < indices.length; i++) {
      const k = indices[i];
      const key = (prefix << 8) | k;
      const code = table.get(key);
      if (code !== undefined) {
        prefix = code;
        continue;
      }
      put(prefix);
      if (next === 4096) {
        put(clear);
        next = eoi + 1;
        codeSize = minCodeSize + 1;
        table = new Map();
      } else {
        // The decoder widens its codes as the entry that needs the wider
        // width is made: the encoder widens before it makes that entry.
        if (next >= 1 << codeSize) codeSize++;
        table.set(key, next++);
      }
      prefix = k;
    }
    put(prefix);
  }
  put(eoi);
  codes.end();
}

// The image data of `count` pixels all of index `index`, as an encoder that
// never clears its table writes them: each code one pixel longer than the
// one before, until the table is full, then its longest entry again and
// again. Some 2,700 pixels a byte with 12-bit codes, so a frame of billions
// of pixels is a file of a few megabytes.
function runLzw(out, count, index, minCodeSize) {
  const clear = 1 << minCodeSize;
  let codeSize = minCodeSize + 1;
  let next = clear + 2;
  let first = true;
  const codes = codeWriter(out);
  // The decoder makes an entry for every code after the first, and widens
  // its codes when the next entry needs the wider width.
  const put = (code) => {
    codes.put(code, codeSize);
    if (first) first = false;
    else if (next < 4096 && ++next === 1 << codeSize && next < 4096) codeSize++;
  };
  out.byte(minCodeSize);
  codes.put(clear, codeSize);
  let left = count;
  if (left > 0) {
    put(index);
    left -= 1;
  }
  while (left > 0) {
    // Entry clear + n holds a run of n: the newest one, or the one this code
    // makes (the previous run and one pixel more).
    const run = Math.min(left, next < 4096 ? next - clear : 4095 - clear);
    put(run === 1 ? index : clear + run);
    left -= run;
  }
  codes.put(clear + 1, codeSize);
  codes.end();
}

// Rows in the order of the four interlace passes.
function interlace(indices, width, height) {
  const out = new Uint8Array(indices.length);
  let row = 0;
  for (const [start, step] of [
    [0, 8],
    [4, 8],
    [2, 4],
    [1, 2],
  ]) {
    for (let y = start; y < height; y += step) {
      for (let x = 0; x < width; x++) out[row * width + x] = indices[y * width + x];
      row++;
    }
  }
  return out;
}

const u16 = (v) => [v & 0xff, (v >> 8) & 0xff];

// gif: {width, height, palette: [[r, g, b], ...] (up to 256), frames: [{left,
// top, width, height, indices (array or typed array, row by row) or fill
// (one index for every pixel, written as one long run), delay
// (centiseconds), disposal, transparent, interlaced}]}
export function encodeGif({ width, height, palette, frames }) {
  let bitsPerColour = 1;
  while (1 << bitsPerColour < palette.length) bitsPerColour++;
  const tableSize = 1 << bitsPerColour;
  const out = new ByteSink();
  out.push(...Buffer.from('GIF89a', 'latin1'), ...u16(width), ...u16(height), 0x80 | (bitsPerColour - 1), 0, 0);
  for (let i = 0; i < tableSize; i++) out.push(...(palette[i] ?? [0, 0, 0]));
  // Loop for ever.
  out.push(0x21, 0xff, 0x0b, ...Buffer.from('NETSCAPE2.0', 'latin1'), 0x03, 0x01, 0, 0, 0);
  for (const f of frames) {
    const transparent = f.transparent !== undefined;
    out.push(0x21, 0xf9, 0x04, ((f.disposal ?? 0) << 2) | (transparent ? 1 : 0), ...u16(f.delay ?? 0), transparent ? f.transparent : 0, 0);
    out.push(0x2c, ...u16(f.left ?? 0), ...u16(f.top ?? 0), ...u16(f.width), ...u16(f.height), f.interlaced ? 0x40 : 0);
    const minCodeSize = Math.max(2, bitsPerColour);
    if (f.fill !== undefined) runLzw(out, f.width * f.height, f.fill, minCodeSize);
    else lzw(out, f.interlaced ? interlace(f.indices, f.width, f.height) : f.indices, minCodeSize);
  }
  out.byte(0x3b);
  return out.bytes();
}
