// GIF frames as the animation shows them. The web view has no decoder for
// single frames, so the file is parsed once here (its compressed frames
// kept) and each frame is decompressed straight onto the canvas the
// previous frames left, by their disposal rules, when it is drawn. No frame
// is held decoded: a long or large animation costs its file and a bounded
// number of canvas-sized buffers.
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

export const DEFAULT_DELAY_MS = 100;
export const MIN_DELAY_MS = 24;
// A logical screen beyond this is not given a canvas: the file is shown as
// a plain image instead.
export const MAX_SCREEN_PIXELS = 64 * 1024 * 1024;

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
  if (width * height > MAX_SCREEN_PIXELS) throw new Error('GIF 尺寸过大');
  const frames: GifFrame[] = [];
  for (const raw of parsed.frames ?? []) {
    const image = raw.image;
    if (!image) continue;
    const d = image.descriptor;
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

const MAX_CODES = 4096;
const INTERLACE_START = [0, 4, 2, 1];
const INTERLACE_STEP = [8, 8, 4, 2];

// Decompresses one frame onto an RGBA canvas of the logical screen's size.
// The frame's rectangle is clipped to the screen, whatever its descriptor
// says; transparent and out-of-table indices leave the pixel as it was, and
// pixels past the end of a short stream are not painted.
export function drawFrame(canvas: Uint8ClampedArray, width: number, height: number, f: GifFrame): void {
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
    if (cx >= 0 && cx < width && cy >= 0 && cy < height && index !== transparentIndex) {
      const c = colorTable[index];
      if (c) {
        const o = (cy * width + cx) * 4;
        canvas[o] = c[0];
        canvas[o + 1] = c[1];
        canvas[o + 2] = c[2];
        canvas[o + 3] = 255;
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

const RESTORE_BACKGROUND = 2;
const RESTORE_PREVIOUS = 3;
// Composited frames kept so that stepping back does not replay the whole
// animation: at most this many bytes and this many copies.
export const SNAPSHOT_BYTES = 32 * 1024 * 1024;
export const MAX_SNAPSHOTS = 16;

// Renders frame n of the animation, stepping forward from the last frame it
// rendered, or from the nearest kept snapshot at or before an earlier one.
export class GifCompositor {
  readonly canvas: Uint8ClampedArray;
  readonly snapshotEvery: number;
  private index = -1;
  private saved: Uint8ClampedArray | null = null;
  private readonly snapshots = new Map<number, Uint8ClampedArray>();

  constructor(
    readonly gif: ParsedGif,
    snapshotBytes = SNAPSHOT_BYTES,
  ) {
    const frameBytes = gif.width * gif.height * 4;
    this.canvas = new Uint8ClampedArray(frameBytes);
    const room = Math.min(MAX_SNAPSHOTS, Math.floor(snapshotBytes / Math.max(1, frameBytes)));
    this.snapshotEvery = room > 0 ? Math.max(1, Math.ceil(gif.frames.length / (room + 1))) : Infinity;
  }

  get count(): number {
    return this.gif.frames.length;
  }

  // Bytes of pixels held: the canvas, a frame's saved backdrop, snapshots.
  get heldBytes(): number {
    let n = this.canvas.byteLength + (this.saved?.byteLength ?? 0);
    for (const s of this.snapshots.values()) n += s.byteLength;
    return n;
  }

  render(n: number): Uint8ClampedArray {
    const count = this.count;
    const target = count === 0 ? 0 : ((n % count) + count) % count;
    if (target < this.index) this.rewind(target);
    while (this.index < target) this.advance();
    return this.canvas;
  }

  private rewind(target: number): void {
    let from = -1;
    for (const at of this.snapshots.keys()) if (at <= target && at > from) from = at;
    if (from >= 0) this.canvas.set(this.snapshots.get(from)!);
    else this.canvas.fill(0);
    this.index = from;
    this.saved = null;
  }

  private advance(): void {
    const { frames, width, height } = this.gif;
    const prev = this.index >= 0 ? frames[this.index] : null;
    if (prev?.disposal === RESTORE_BACKGROUND) this.clearRect(prev);
    else if (prev?.disposal === RESTORE_PREVIOUS && this.saved) this.canvas.set(this.saved);
    this.index += 1;
    const f = frames[this.index];
    this.saved = f.disposal === RESTORE_PREVIOUS ? this.canvas.slice() : null;
    drawFrame(this.canvas, width, height, f);
    // A snapshot is the state after the frame, before its disposal; a frame
    // that restores the previous picture would need two copies, so it gets none.
    const i = this.index;
    if (i > 0 && i % this.snapshotEvery === 0 && f.disposal !== RESTORE_PREVIOUS && !this.snapshots.has(i))
      this.snapshots.set(i, this.canvas.slice());
  }

  // Restoring to the background leaves the area transparent, as browsers do.
  private clearRect(f: GifFrame): void {
    const { width, height } = this.gif;
    const x0 = Math.max(0, f.left);
    const x1 = Math.min(width, f.left + f.width);
    if (x1 <= x0) return;
    for (let y = Math.max(0, f.top); y < Math.min(height, f.top + f.height); y++) this.canvas.fill(0, (y * width + x0) * 4, (y * width + x1) * 4);
  }
}
