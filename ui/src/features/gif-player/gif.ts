// GIF frames as the file holds them. The web view has no decoder for single
// frames, so the file is parsed once here (its compressed frames kept) and
// each frame is decompressed straight onto the picture the frames before it
// left when it is drawn (compositor.ts). No frame is held decoded, and no
// frame past the pixel budget is taken.
import { parseGIF } from 'gifuct-js';

type Rgb = readonly number[];

export interface GifFrame {
  left: number;
  top: number;
  width: number;
  height: number;
  interlaced: boolean;
  colorTable: readonly Rgb[];
  transparentIndex?: number;
  // Milliseconds as stored; 0 when the file gives none.
  delay: number;
  disposal: number;
  // The frame's LZW stream, sub-blocks joined.
  minCodeSize: number;
  data: Uint8Array;
}

export interface ParsedGif {
  width: number;
  height: number;
  frames: GifFrame[];
}

// The most pixels one frame may declare, rows times columns, interlaced or
// not: 4096 x 4096, the largest picture kept at full resolution. Decoding
// takes time by the pixels the data covers, and a run of one colour packs
// thousands of them in a byte: 1.5 MB hold a 65535 x 65535 frame, close to
// a minute's work. A frame at the budget takes about a quarter of a second;
// honest frames lie within their screen, and a screen past this size is
// drawn sampled anyway.
export const FRAME_PIXELS = 4096 * 4096;

// A file with a frame past the budget: none of its frames is decoded.
export class GifTooLarge extends Error {
  constructor(width: number, height: number) {
    super(`GIF 帧过大 (${width} x ${height})`);
    this.name = 'GifTooLarge';
  }
}

export const DEFAULT_DELAY_MS = 100;
export const MIN_DELAY_MS = 24;

// How long a frame stays: files without a delay play at 100 ms a frame, and
// tiny delays do not spin the page.
export const frameDuration = (f: GifFrame) => Math.max(MIN_DELAY_MS, f.delay > 0 ? f.delay : DEFAULT_DELAY_MS);

interface RawFrame {
  gce?: { delay?: number; transparentColorIndex?: number; extras?: { disposal?: number; transparentColorGiven?: boolean } };
  image?: {
    descriptor: { left: number; top: number; width: number; height: number; lct?: { exists?: boolean; interlaced?: boolean } };
    lct?: Rgb[];
    data?: { minCodeSize?: number; blocks?: Uint8Array | number[] };
  };
}

export function parseGif(buffer: ArrayBuffer): ParsedGif {
  const parsed = parseGIF(buffer) as unknown as { lsd?: { width?: number; height?: number }; gct?: Rgb[]; frames?: RawFrame[] };
  const width = parsed.lsd?.width ?? 0;
  const height = parsed.lsd?.height ?? 0;
  if (!(width > 0 && height > 0)) throw new Error('GIF 尺寸无效');
  const frames: GifFrame[] = [];
  for (const raw of parsed.frames ?? []) {
    const image = raw.image;
    if (!image) continue;
    const d = image.descriptor;
    if (d.width * d.height > FRAME_PIXELS) throw new GifTooLarge(d.width, d.height);
    const gce = raw.gce;
    const blocks = image.data?.blocks;
    frames.push({
      left: d.left,
      top: d.top,
      width: d.width,
      height: d.height,
      interlaced: d.lct?.interlaced === true,
      colorTable: (d.lct?.exists ? image.lct : parsed.gct) ?? [],
      transparentIndex: gce?.extras?.transparentColorGiven ? gce.transparentColorIndex : undefined,
      delay: gce ? (gce.delay ?? 0) * 10 : 0,
      disposal: gce?.extras?.disposal ?? 0,
      minCodeSize: image.data?.minCodeSize ?? 0,
      data: blocks instanceof Uint8Array ? blocks : Uint8Array.from(blocks ?? []),
    });
  }
  if (frames.length === 0) throw new Error('GIF 没有图像帧');
  return { width, height, frames };
}

// How a picture samples one axis of the logical screen: screen index x
// lands on picture index `at[x]`, or nowhere (-1) between samples; `from[x]`
// is the first picture index at or after screen index x.
export interface Axis {
  size: number;
  at: Int32Array;
  from: Int32Array;
}

function sampleAxis(screen: number, size: number): Axis {
  const at = new Int32Array(screen).fill(-1);
  const from = new Int32Array(screen + 1).fill(size);
  // Each picture index takes the screen index under its centre.
  for (let i = 0; i < size; i++) at[Math.min(screen - 1, Math.floor(((i + 0.5) * screen) / size))] = i;
  for (let x = screen - 1; x >= 0; x--) from[x] = at[x] >= 0 ? at[x] : from[x + 1];
  return { size, at, from };
}

// The RGBA picture frames are drawn on: the logical screen, or, when the
// screen holds more than `maxPixels`, an evenly spaced sample of it. Frames
// compose pixel by pixel, so composing the samples gives the sample of the
// whole picture.
export interface Picture {
  pixels: Uint8ClampedArray;
  cols: Axis;
  rows: Axis;
}

export function makePicture(width: number, height: number, maxPixels: number): Picture {
  const scale = Math.min(1, Math.sqrt(maxPixels / (width * height)));
  const w = Math.max(1, Math.min(width, Math.floor(width * scale)));
  const h = Math.max(1, Math.min(height, Math.floor(height * scale)));
  return { pixels: new Uint8ClampedArray(w * h * 4), cols: sampleAxis(width, w), rows: sampleAxis(height, h) };
}

const MAX_CODES = 4096;
const INTERLACE_START = [0, 4, 2, 1];
const INTERLACE_STEP = [8, 8, 4, 2];

// Decompresses one frame onto the picture. The frame's rectangle is clipped
// to the screen, whatever its descriptor says; transparent and out-of-table
// indices leave the pixel as it was, and pixels past the end of a short
// stream are not painted. `onRow` hears of each picture row the data
// reaches, before anything in it is painted.
export function drawFrame(picture: Picture, f: GifFrame, onRow?: (y: number) => void): void {
  const { pixels, cols, rows } = picture;
  const width = cols.at.length;
  const height = rows.at.length;
  const total = f.width * f.height;
  if (total === 0 || f.minCodeSize < 1 || f.minCodeSize > 11) return;
  if (f.left >= width || f.top >= height || f.left + f.width <= 0 || f.top + f.height <= 0) return;

  const { data, colorTable, transparentIndex } = f;
  const prefix = new Uint16Array(MAX_CODES);
  const suffix = new Uint16Array(MAX_CODES);
  const stack = new Uint16Array(MAX_CODES + 1);
  const clear = 1 << f.minCodeSize;
  const end = clear + 1;
  for (let c = 0; c < clear; c++) suffix[c] = c;
  let codeSize = f.minCodeSize + 1;
  let mask = (1 << codeSize) - 1;
  let available = clear + 2;
  let old = -1;
  let first = 0;
  let datum = 0;
  let bits = 0;
  let at = 0;
  let top = 0;

  // Where the next pixel goes: column within the frame's row, and the row
  // on the screen, following the interlace passes when there are any.
  let col = 0;
  let pass = 0;
  let row = 0;
  let written = 0;
  let reached = -1;
  const nextRow = () => {
    col = 0;
    if (!f.interlaced) {
      row += 1;
      return;
    }
    row += INTERLACE_STEP[pass];
    while (row >= f.height && pass < 3) {
      pass += 1;
      row = INTERLACE_START[pass];
    }
  };

  outer: while (written < total) {
    if (top === 0) {
      while (bits < codeSize) {
        if (at >= data.length) break outer;
        datum |= data[at++] << bits;
        bits += 8;
      }
      let code = datum & mask;
      datum >>>= codeSize;
      bits -= codeSize;
      if (code === clear) {
        codeSize = f.minCodeSize + 1;
        mask = (1 << codeSize) - 1;
        available = clear + 2;
        old = -1;
        continue;
      }
      if (code === end) break;
      if (old === -1) {
        if (code > clear) break;
        stack[top++] = suffix[code];
        old = code;
        first = code;
      } else {
        if (code > available) break;
        const inCode = code;
        if (code === available) {
          stack[top++] = first;
          code = old;
        }
        while (code > clear) {
          stack[top++] = suffix[code];
          code = prefix[code];
        }
        first = suffix[code];
        stack[top++] = first;
        if (available < MAX_CODES) {
          prefix[available] = old;
          suffix[available] = first;
          available += 1;
          if ((available & mask) === 0 && available < MAX_CODES) {
            codeSize += 1;
            mask += available;
          }
        }
        old = inCode;
      }
    }
    const index = stack[--top];
    const cx = f.left + col;
    const cy = f.top + row;
    const px = cx < width ? cols.at[cx] : -1;
    const py = cy < height ? rows.at[cy] : -1;
    if (px >= 0 && py >= 0) {
      if (py !== reached) {
        reached = py;
        onRow?.(py);
      }
      const c = index === transparentIndex ? undefined : colorTable[index];
      if (c) {
        const o = (py * cols.size + px) * 4;
        pixels[o] = c[0];
        pixels[o + 1] = c[1];
        pixels[o + 2] = c[2];
        pixels[o + 3] = 255;
      }
    }
    written += 1;
    col += 1;
    if (col === f.width) {
      nextRow();
      // Rows below the screen paint nothing; a plain frame can stop there.
      if (!f.interlaced && f.top + row >= height) break;
    }
  }
}
