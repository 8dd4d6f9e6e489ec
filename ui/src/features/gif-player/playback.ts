// Frame timing and stepping of a parsed GIF, apart from the canvas so the
// order of drawing and signalling can be checked without a page. One frame
// is decompressed per draw.
import { GifCompositor, type Area } from './compositor';
import { frameDuration, type ParsedGif } from './gif';

// The canvas: given the picture's size (the logical screen's, or less past
// the compositor's budget), then the picture at each drawing.
export interface GifSink {
  size(width: number, height: number): void;
  // The whole picture, of which only `changed` differs from what the sink
  // was last given.
  draw(rgba: Uint8ClampedArray, width: number, height: number, changed: Area): void;
}

export interface GifEvents {
  ready(size: { width: number; height: number }, frameCount: number): void;
  frame(index: number): void;
  error(): void;
}

export interface Clock {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realClock: Clock = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class GifPlayback {
  private readonly compositor: GifCompositor;
  private current = 0;
  private timer: unknown = null;
  private playing = false;

  constructor(
    private readonly gif: ParsedGif,
    private readonly sink: GifSink,
    private readonly events: GifEvents,
    private readonly clock: Clock = realClock,
  ) {
    this.compositor = new GifCompositor(gif);
  }

  get heldBytes(): number {
    return this.compositor.heldBytes;
  }

  // The picture's size: the logical screen's, or less past the budget.
  get pictureSize(): { width: number; height: number } {
    return { width: this.compositor.width, height: this.compositor.height };
  }

  get frameCount(): number {
    return this.gif.frames.length;
  }

  // Ready is told only once the first frame is on the canvas: whoever reads
  // the canvas then (palette sampling, copy) gets the picture, not a blank.
  // The sink starts see-through, as the compositor's picture does.
  start(): void {
    this.sink.size(this.compositor.width, this.compositor.height);
    this.draw(0);
    this.events.ready({ width: this.gif.width, height: this.gif.height }, this.frameCount);
  }

  // Draws frame n (wrapped into range) and answers how long it stays.
  draw(n: number): number {
    const count = this.frameCount;
    const index = count === 0 ? 0 : ((n % count) + count) % count;
    const rgba = this.compositor.render(index);
    const changed = this.compositor.takeChanged();
    if (changed) this.sink.draw(rgba, this.compositor.width, this.compositor.height, changed);
    this.current = index;
    this.events.frame(index);
    return frameDuration(this.gif.frames[index]);
  }

  play(): void {
    if (this.playing) return;
    this.playing = true;
    const tick = () => {
      if (!this.playing) return;
      let delay: number;
      try {
        delay = this.draw(this.current);
      } catch {
        this.stop();
        this.events.error();
        return;
      }
      this.timer = this.clock.set(() => {
        this.timer = null;
        if (!this.playing) return;
        this.current = (this.current + 1) % Math.max(1, this.frameCount);
        tick();
      }, delay);
    };
    tick();
  }

  // Pausing draws the requested frame; resuming plays on from it.
  show(n: number): void {
    this.stop();
    this.draw(n);
  }

  stop(): void {
    this.playing = false;
    if (this.timer !== null) this.clock.clear(this.timer);
    this.timer = null;
  }
}
