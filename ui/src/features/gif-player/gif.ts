// GIF frames as the animation shows them. The web view has no image decoder
// for single frames, so the file is parsed here and each frame composited
// over the canvas the previous frames left, by their disposal rules.
import { decompressFrames, parseGIF } from 'gifuct-js';

export interface GifFrame {
  left: number;
  top: number;
  width: number;
  height: number;
  // One colour-table index per pixel, rows top to bottom (de-interlaced).
  pixels: ArrayLike<number>;
  colorTable: readonly (readonly number[])[];
  transparentIndex?: number;
  // Milliseconds as stored; 0 when the file gives none.
  delay: number;
  disposal: number;
}

export interface DecodedGif {
  width: number;
  height: number;
  frames: GifFrame[];
}

export const DEFAULT_DELAY_MS = 100;
export const MIN_DELAY_MS = 24;

// How long a frame stays: files without a delay play at 100 ms a frame, and
// tiny delays do not spin the page.
export const frameDuration = (f: GifFrame) => Math.max(MIN_DELAY_MS, f.delay > 0 ? f.delay : DEFAULT_DELAY_MS);

export function decodeGif(buffer: ArrayBuffer): DecodedGif {
  const parsed = parseGIF(buffer);
  const width = parsed.lsd?.width ?? 0;
  const height = parsed.lsd?.height ?? 0;
  if (!(width > 0 && height > 0)) throw new Error('GIF 尺寸无效');
  const frames = decompressFrames(parsed, false).map(
    (f): GifFrame => {
      // The library turns a stored delay of 0 into 100 ms already; only a
      // frame without control block comes back without one.
      const delay = typeof f.delay === 'number' ? f.delay : 0;
      return {
        left: f.dims.left,
        top: f.dims.top,
        width: f.dims.width,
        height: f.dims.height,
        pixels: f.pixels,
        colorTable: f.colorTable ?? [],
        transparentIndex: f.transparentIndex,
        delay,
        disposal: f.disposalType ?? 0,
      };
    },
  );
  if (frames.length === 0) throw new Error('GIF 没有图像帧');
  return { width, height, frames };
}

const RESTORE_BACKGROUND = 2;
const RESTORE_PREVIOUS = 3;

// Renders frame n of the animation, stepping forward from the last frame it
// rendered (or from the start when asked for an earlier one).
export class GifCompositor {
  readonly canvas: Uint8ClampedArray;
  private index = -1;
  private saved: Uint8ClampedArray | null = null;

  constructor(readonly gif: DecodedGif) {
    this.canvas = new Uint8ClampedArray(gif.width * gif.height * 4);
  }

  get count(): number {
    return this.gif.frames.length;
  }

  render(n: number): Uint8ClampedArray {
    const count = this.count;
    const target = count === 0 ? 0 : ((n % count) + count) % count;
    if (target < this.index) this.reset();
    while (this.index < target) this.advance();
    return this.canvas;
  }

  private reset(): void {
    this.canvas.fill(0);
    this.index = -1;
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
    for (let y = 0; y < f.height; y++) {
      const cy = f.top + y;
      if (cy < 0 || cy >= height) continue;
      for (let x = 0; x < f.width; x++) {
        const cx = f.left + x;
        if (cx < 0 || cx >= width) continue;
        const idx = f.pixels[y * f.width + x];
        if (idx === f.transparentIndex) continue;
        const c = f.colorTable[idx];
        if (!c) continue;
        const o = (cy * width + cx) * 4;
        this.canvas[o] = c[0];
        this.canvas[o + 1] = c[1];
        this.canvas[o + 2] = c[2];
        this.canvas[o + 3] = 255;
      }
    }
  }

  // Restoring to the background leaves the area transparent, as browsers do.
  private clearRect(f: GifFrame): void {
    const { width, height } = this.gif;
    for (let y = Math.max(0, f.top); y < Math.min(height, f.top + f.height); y++)
      this.canvas.fill(0, (y * width + Math.max(0, f.left)) * 4, (y * width + Math.min(width, f.left + f.width)) * 4);
  }
}
