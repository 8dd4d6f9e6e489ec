// Frame timing and stepping on the page, apart from the canvas so the order
// of drawing and signalling can be checked without one. The frames come
// from a decoder (decoder.ts) that answers one request at a time, in order,
// usually from a worker: a step or pause asked for while a frame is on its
// way waits for it, and only the last one asked for is sent after it.
import type { Channel } from '../../workers/run';
import type { Area } from './compositor';
import type { DecoderAnswer, DecoderRequest, Drawn, Size } from './decoder';

// The canvas: given the picture's size (the logical screen's, or less past
// the compositor's budget), then each area that changed, with its pixels.
export interface GifSink {
  size(width: number, height: number): void;
  draw(area: Area, pixels: Uint8ClampedArray<ArrayBuffer>): void;
}

export interface GifEvents {
  ready(size: Size, frameCount: number): void;
  frame(index: number): void;
  // Playing failed, or no decoder may be given the file.
  error(message: string): void;
  // Not a file this decoder reads.
  unreadable(message: string): void;
}

export interface Clock {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realClock: Clock = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

// Makes the decoder's channel, answering into `answer`; `failed` hears of
// a decoder that stopped answering.
export type Connect = (answer: (a: DecoderAnswer) => void, failed: (e: Error) => void) => Channel<DecoderRequest>;

export class GifPlayback {
  private readonly channel: Channel<DecoderRequest>;
  private screen: Size | null = null;
  private picture: Size | null = null;
  private count = 0;
  private sized = false;
  private isReady = false;
  private current = 0;
  private timer: unknown = null;
  private playing = false;
  // A frame asked for and not yet answered, and the one to ask for next.
  private waiting = false;
  private next: number | null = null;
  private closed = false;

  constructor(
    connect: Connect,
    private readonly sink: GifSink,
    private readonly events: GifEvents,
    private readonly clock: Clock = realClock,
  ) {
    this.channel = connect(
      (a) => this.answer(a),
      (e) => this.fail(e.message),
    );
  }

  // The picture's size: the logical screen's, or less past the budget.
  get pictureSize(): Size {
    return this.picture ?? { width: 0, height: 0 };
  }

  get inWorker(): boolean {
    return this.channel.inWorker;
  }

  get frameCount(): number {
    return this.count;
  }

  open(data: ArrayBuffer): void {
    this.channel.post({ kind: 'open', data });
  }

  play(): void {
    if (this.playing || this.closed) return;
    this.playing = true;
    // The current frame again, then on from it; a frame on its way, the
    // first one included, goes on from itself.
    if (!this.waiting && this.picture !== null) this.ask(this.current);
  }

  // Pausing draws the requested frame; resuming plays on from it.
  show(n: number): void {
    this.stop();
    if (!this.closed) this.ask(n);
  }

  stop(): void {
    this.playing = false;
    if (this.timer !== null) this.clock.clear(this.timer);
    this.timer = null;
  }

  // Ends the decoder: whatever it still had to say is never drawn.
  close(): void {
    this.stop();
    this.closed = true;
    this.channel.close();
  }

  private ask(n: number): void {
    if (this.waiting || this.picture === null) {
      this.next = n;
      return;
    }
    this.waiting = true;
    this.channel.post({ kind: 'draw', frame: n });
  }

  private fail(message: string): void {
    if (this.closed) return;
    this.close();
    this.events.error(message);
  }

  private answer(a: DecoderAnswer): void {
    if (this.closed) return;
    switch (a.kind) {
      case 'opened':
        this.screen = a.screen;
        this.picture = a.picture;
        this.count = a.count;
        this.ask(0);
        return;
      case 'refused':
        return this.fail(a.message);
      case 'unreadable':
        this.close();
        return this.events.unreadable(a.message);
      case 'failed':
        return this.fail(a.message);
      case 'drawn':
        return this.drawn(a);
    }
  }

  private drawn(a: Drawn): void {
    this.waiting = false;
    // The canvas is sized with its first frame, in one go: a canvas of the
    // picture's size always holds a frame. Ready is told only once that
    // frame is on it: whoever reads the canvas then (palette sampling,
    // copy) gets the picture, not a blank. The canvas starts see-through,
    // as the picture does.
    if (!this.sized) {
      this.sized = true;
      this.sink.size(this.picture!.width, this.picture!.height);
    }
    // Every change goes on the canvas, even of a frame already left behind:
    // the next answer only tells what changed since this one.
    if (a.area && a.pixels) this.sink.draw(a.area, a.pixels);
    this.current = a.index;
    if (this.next !== null) {
      const n = this.next;
      this.next = null;
      this.ask(n);
      return;
    }
    this.events.frame(a.index);
    if (!this.isReady) {
      this.isReady = true;
      this.events.ready(this.screen!, this.count);
    }
    if (!this.playing || this.closed) return;
    this.timer = this.clock.set(() => {
      this.timer = null;
      if (!this.playing) return;
      this.current = (this.current + 1) % Math.max(1, this.count);
      this.ask(this.current);
    }, a.delay);
  }
}
