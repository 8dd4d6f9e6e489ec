// The decoding half of the player, run in a worker (or on the page where
// there is none): the file is parsed once, then frames are composed one per
// request, in the order asked. Each answer carries only the pixels that
// changed, in a buffer of their own that is handed over, not copied.
import type { Reply } from '../../workers/run';
import { GifCompositor, type Area } from './compositor';
import { frameDuration, GifTooLarge, parseGif } from './gif';

export type DecoderRequest = { kind: 'open'; data: ArrayBuffer } | { kind: 'draw'; frame: number };

export interface Size {
  width: number;
  height: number;
}

// What the decoder has changed on the picture: `pixels` are `area`'s, row by
// row, or null when nothing changed.
export interface Drawn {
  kind: 'drawn';
  index: number;
  // How long the frame stays, in milliseconds.
  delay: number;
  area: Area | null;
  pixels: Uint8ClampedArray<ArrayBuffer> | null;
}

export type DecoderAnswer =
  // `screen` is the file's logical screen, `picture` what it is drawn on
  // (the screen, or a sample of it past the compositor's budget).
  | { kind: 'opened'; screen: Size; picture: Size; count: number }
  // A frame past the pixel budget. The plain image is no way out: the web
  // view's decoder does the same work on the page and holds frames of the
  // frame's size (three 16384 x 16384 frames on a 100 x 100 screen: no
  // answer for 24 s, 4.8 GB), so such a file fails.
  | { kind: 'refused'; message: string }
  // Not a GIF this decoder reads: another may.
  | { kind: 'unreadable'; message: string }
  | Drawn
  | { kind: 'failed'; message: string };

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class GifDecoder {
  private compositor: GifCompositor | null = null;

  // Bytes of pixels held, as the compositor counts them.
  get heldBytes(): number {
    return this.compositor?.heldBytes ?? 0;
  }

  handle(request: DecoderRequest): Reply<DecoderAnswer> {
    if (request.kind === 'open') return { answer: this.open(request.data) };
    try {
      const drawn = this.draw(request.frame);
      return { answer: drawn, transfer: drawn.pixels ? [drawn.pixels.buffer] : [] };
    } catch (e) {
      return { answer: { kind: 'failed', message: messageOf(e) } };
    }
  }

  private open(data: ArrayBuffer): DecoderAnswer {
    try {
      const c = new GifCompositor(parseGif(data));
      this.compositor = c;
      return { kind: 'opened', screen: { width: c.gif.width, height: c.gif.height }, picture: { width: c.width, height: c.height }, count: c.count };
    } catch (e) {
      return { kind: e instanceof GifTooLarge ? 'refused' : 'unreadable', message: messageOf(e) };
    }
  }

  // Frame n, wrapped into range (−1 is the last).
  private draw(n: number): Drawn {
    const c = this.compositor;
    if (!c) throw new Error('GIF 尚未打开');
    const count = c.count;
    const index = count === 0 ? 0 : ((n % count) + count) % count;
    const picture = c.render(index);
    const area = c.takeChanged();
    return { kind: 'drawn', index, delay: frameDuration(c.gif.frames[index]), area, pixels: area ? cut(picture, c.width, area) : null };
  }
}

// A copy of `area` of a picture `width` pixels wide.
function cut(picture: Uint8ClampedArray, width: number, a: Area): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(a.width * a.height * 4);
  const row = a.width * 4;
  if (a.width === width) out.set(picture.subarray(a.y * row, (a.y + a.height) * row));
  else for (let y = 0; y < a.height; y++) out.set(picture.subarray(((a.y + y) * width + a.x) * 4, ((a.y + y) * width + a.x) * 4 + row), y * row);
  return out;
}

export const decoderRoutine = () => {
  const decoder = new GifDecoder();
  return (request: DecoderRequest) => decoder.handle(request);
};
