import { describe, expect, test, vi } from 'vitest';
import { encodeGif, type TestGifFrame } from '../../../../tests/e2e/lib/gif.mjs';
import { openChannel } from '../../workers/run';
import { GifCompositor, MAX_SNAPSHOTS, type Area } from './compositor';
import { GifDecoder, type DecoderAnswer, type Drawn } from './decoder';
import { drawFrame, FRAME_PIXELS, frameDuration, makePicture, parseGif, type GifFrame } from './gif';
import { GifPlayback, type Clock, type Connect, type GifEvents } from './playback';

const R = [255, 0, 0, 255];
const G = [0, 255, 0, 255];
const B = [0, 0, 255, 255];
const W = [255, 255, 255, 255];
const T = [0, 0, 0, 0];

// 3×2: a red first frame kept; a green dot with a transparent neighbour,
// cleared to the background afterwards; a blue dot restored away; a white dot.
const bytes = encodeGif({
  width: 3,
  height: 2,
  palette: [
    [255, 0, 0],
    [0, 255, 0],
    [0, 0, 255],
    [255, 255, 255],
  ],
  frames: [
    { width: 3, height: 2, indices: [0, 0, 0, 0, 0, 0], disposal: 1, delay: 0 },
    { left: 1, top: 0, width: 2, height: 1, indices: [1, 3], transparent: 3, disposal: 2, delay: 1 },
    { left: 0, top: 1, width: 1, height: 1, indices: [2], disposal: 3, delay: 5 },
    { left: 2, top: 1, width: 1, height: 1, indices: [3], disposal: 0, delay: 7 },
  ],
});
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;

// The decoder on the page, as where the web view has no workers: it answers
// at once.
const onPage =
  (decoder: GifDecoder): Connect =>
  (answer, failed) =>
    openChannel(null, () => (r) => decoder.handle(r), answer, failed, 'no worker');

// A canvas as the sink sees it: each area handed on, put where it belongs.
function paper() {
  let width = 0;
  let pixels = new Uint8Array(0);
  return {
    get pixels() {
      return pixels;
    },
    size(w: number, h: number) {
      width = w;
      pixels = new Uint8Array(w * h * 4);
    },
    draw(area: Area, block: Uint8ClampedArray) {
      const row = area.width * 4;
      for (let y = 0; y < area.height; y++) pixels.set(block.subarray(y * row, (y + 1) * row), ((area.y + y) * width + area.x) * 4);
    },
  };
}

const quiet: GifEvents = { ready: () => undefined, frame: () => undefined, error: () => undefined, unreadable: () => undefined };

const EXPECTED = [
  [R, R, R, R, R, R],
  // index 3 is transparent in this frame: the red beneath shows
  [R, G, R, R, R, R],
  // the green frame's area was cleared to transparent before the blue dot
  [R, T, T, B, R, R],
  // the blue dot's frame restored what was there before it
  [R, T, T, R, R, W],
];

describe('GIF frames', () => {
  test('decoding gives the logical screen and every frame', () => {
    const gif = parseGif(buffer);
    expect([gif.width, gif.height, gif.frames.length]).toEqual([3, 2, 4]);
    expect(gif.frames.map((f) => f.disposal)).toEqual([1, 2, 3, 0]);
  });

  test.each(EXPECTED.map((want, n) => ({ n, want })))('frame $n composites as the animation shows it', ({ n, want }) => {
    expect(Array.from(new GifCompositor(parseGif(buffer)).render(n))).toEqual(want.flat());
  });

  test('stepping back and forth and past either end gives the same pixels as a fresh render', () => {
    const c = new GifCompositor(parseGif(buffer));
    for (const n of [3, 1, 2, 0, -1, 5, 2]) {
      const want = EXPECTED[((n % 4) + 4) % 4].flat();
      expect(Array.from(c.render(n)), `frame ${n}`).toEqual(want);
    }
  });

  test.each([
    { n: 0, ms: 100 }, // no delay stored: 100 ms
    { n: 1, ms: 24 }, // 10 ms is raised to the floor
    { n: 2, ms: 50 },
    { n: 3, ms: 70 },
  ])('frame $n stays $ms ms', ({ n, ms }) => {
    expect(frameDuration(parseGif(buffer).frames[n])).toBe(ms);
  });

  test.each([
    { name: 'not a GIF', data: new TextEncoder().encode('hello world, not a gif').buffer },
    { name: 'no frames', data: encodeGif({ width: 2, height: 2, palette: [[0, 0, 0]], frames: [] }).buffer },
  ])('$name fails to decode', ({ data }) => {
    expect(() => parseGif(data as ArrayBuffer)).toThrow();
  });
});

const bufferOf = (b: Uint8Array) => b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;
const PALETTE: [number, number, number][] = [
  [255, 0, 0],
  [0, 255, 0],
  [0, 0, 255],
  [255, 255, 255],
];
const COLOURS = [R, G, B, W];

describe('GIF frames that do not fit or do not follow plain order', () => {
  test('an interlaced frame lands row by row where it belongs', () => {
    // 2×11: row y holds colour y mod 4, so a row out of place shows.
    const width = 2;
    const height = 11;
    const indices = Array.from({ length: width * height }, (_, i) => Math.floor(i / width) % 4);
    const gif = parseGif(bufferOf(encodeGif({ width, height, palette: PALETTE, frames: [{ width, height, indices, interlaced: true }] })));
    expect(gif.frames[0].interlaced).toBe(true);
    expect(Array.from(new GifCompositor(gif).render(0))).toEqual(indices.flatMap((i) => COLOURS[i]));
  });

  test.each([
    // Overhanging the right and bottom edges: only the overlap is painted.
    { name: 'overhanging', left: 1, top: 0, width: 3, height: 3, indices: [1, 2, 3, 0, 1, 2, 3, 3, 3], want: [T, G, B, T, R, G] },
    // Entirely off the screen: nothing.
    { name: 'off screen', left: 5, top: 0, width: 2, height: 2, indices: [1, 1, 1, 1], want: [T, T, T, T, T, T] },
  ])('a frame $name is clipped to the logical screen', ({ left, top, width, height, indices, want }) => {
    const gif = parseGif(
      bufferOf(
        encodeGif({
          width: 3,
          height: 2,
          palette: PALETTE,
          frames: [{ left, top, width, height, indices }],
        }),
      ),
    );
    expect(Array.from(new GifCompositor(gif).render(0))).toEqual(want.flat());
  });

  test('a frame whose descriptor claims far more than its data holds is clipped and not allocated', () => {
    // 60000×60000 claimed, six pixels stored: the screen gets them, row 0.
    const small = encodeGif({ width: 3, height: 2, palette: PALETTE, frames: [{ width: 6, height: 1, indices: [0, 1, 2, 3, 0, 1] }] });
    const gif = parseGif(bufferOf(small));
    const f: GifFrame = { ...gif.frames[0], width: 60000, height: 60000 };
    const picture = makePicture(3, 2, 6);
    drawFrame(picture, f);
    expect(Array.from(picture.pixels)).toEqual([R, G, B, T, T, T].flat());
  });

  test('a stream that ends early leaves the rest of the frame unpainted', () => {
    const gif = parseGif(bufferOf(encodeGif({ width: 3, height: 2, palette: PALETTE, frames: [{ width: 3, height: 2, indices: [0, 1, 2, 0, 1, 2] }] })));
    // Distinct indices, so two bytes of codes cannot cover all six pixels.
    const f: GifFrame = { ...gif.frames[0], data: gif.frames[0].data.subarray(0, 2) };
    const picture = makePicture(3, 2, 6);
    drawFrame(picture, f);
    const painted = Array.from({ length: 6 }, (_, i) => picture.pixels[i * 4 + 3] === 255);
    expect(painted.indexOf(false)).toBeGreaterThan(0);
    expect(painted.slice(painted.indexOf(false)).every((p) => !p)).toBe(true);
  });
});

describe('GIF memory', () => {
  // 60 frames of 200×120, each moving a bar and mixing disposals, so every
  // frame depends on the ones before it.
  const W_ = 200;
  const H_ = 120;
  const frames = Array.from({ length: 60 }, (_, n) => {
    const top = (n * 7) % (H_ - 10);
    return {
      left: 0,
      top,
      width: W_,
      height: 10,
      indices: Array.from({ length: W_ * 10 }, (_, i) => ((i % W_) + n) % 5 === 0 ? 3 : n % 3),
      transparent: 3,
      disposal: n % 4,
      delay: 2,
    };
  });
  const bytes = bufferOf(encodeGif({ width: W_, height: H_, palette: PALETTE, frames }));
  const parsed = parseGif(bytes);
  const gif = () => parsed;
  const frameBytes = W_ * H_ * 4;

  test('only the canvas, a backdrop and a bounded set of snapshots are held, stepping either way', () => {
    const reference = (n: number) => new GifCompositor(gif()).render(n);
    const c = new GifCompositor(gif());
    let most = 0;
    for (const n of [...Array(60).keys(), 59, 58, 30, 31, 3, 0, 45, 44]) {
      c.render(n);
      most = Math.max(most, c.heldBytes);
    }
    expect(most).toBeLessThanOrEqual((MAX_SNAPSHOTS + 2) * frameBytes);
    for (const n of [58, 31, 3, 0, 44]) expect(Buffer.from(c.render(n)).equals(Buffer.from(reference(n))), `frame ${n}`).toBe(true);
  });

  test('a screen past the picture budget is composed on an even sample of it: each frame is the sample of the whole one', () => {
    // A quarter of the pixels: 100×60 samples of the 200×120 screen.
    const small = new GifCompositor(gif(), { pictureBytes: frameBytes / 4 });
    const { cols, rows } = small.picture;
    expect([cols.size, rows.size]).toEqual([W_ / 2, H_ / 2]);
    // The screen column and row under each picture pixel.
    const under = (at: Int32Array) => Array.from({ length: at.length }, (_, x) => x).filter((x) => at[x] >= 0);
    const xs = under(cols.at);
    const ys = under(rows.at);
    expect([xs.length, ys.length]).toEqual([cols.size, rows.size]);
    const whole = new GifCompositor(gif());
    for (const n of [0, 1, 2, 3, 17, 59, 5, 58]) {
      const full = whole.render(n);
      const want = ys.flatMap((y) => xs.flatMap((x) => Array.from(full.subarray((y * W_ + x) * 4, (y * W_ + x) * 4 + 4))));
      expect(Buffer.from(small.render(n)).equals(Buffer.from(want)), `frame ${n}`).toBe(true);
    }
    expect(small.heldBytes).toBeLessThanOrEqual((MAX_SNAPSHOTS + 2) * (frameBytes / 4));
  });

  test('with no room for snapshots, stepping back replays from the start and still gives the frame', () => {
    const c = new GifCompositor(gif(), { snapshotBytes: 0 });
    c.render(59);
    expect(c.heldBytes).toBeLessThanOrEqual(2 * frameBytes);
    expect(Buffer.from(c.render(17)).equals(Buffer.from(new GifCompositor(gif()).render(17)))).toBe(true);
  });
});

describe('a GIF whose header claims far more than its data holds', () => {
  // A 2000×2000 screen and two frames that restore the picture before them,
  // each holding three pixels of data: 1×1 frames, or frames that claim the
  // whole screen.
  const SIDE = 2000;
  const screenBytes = SIDE * SIDE * 4;
  const hostile = (claimed: number) =>
    bufferOf(
      encodeGif({
        width: SIDE,
        height: SIDE,
        palette: PALETTE,
        frames: [1, 2].map((c) => ({ width: claimed, height: claimed, indices: Array(Math.min(3, claimed * claimed)).fill(c), disposal: 3 })),
      }),
    );

  // Plays and steps `gif` with a clock the test turns; answers the canvas's
  // first pixels and the area handed on at each drawing, and every typed
  // array of pixels of a screen's size or more made meanwhile.
  function run(gif: ArrayBuffer) {
    const big: number[] = [];
    class Counted extends Uint8ClampedArray {
      // Made with a length, an array or a buffer: the buffer form types them all.
      constructor(...args: [ArrayBuffer, number?, number?]) {
        super(...args);
        if (this.byteLength >= screenBytes) big.push(this.byteLength);
      }
    }
    vi.stubGlobal('Uint8ClampedArray', Counted);
    const draws: { pixels: number[][]; changed: Area }[] = [];
    let pending: (() => void) | null = null;
    const clock: Clock = { set: (fn) => (pending = fn), clear: () => (pending = null) };
    const decoder = new GifDecoder();
    const canvas = paper();
    try {
      const playback = new GifPlayback(
        onPage(decoder),
        {
          size: (w, h) => canvas.size(w, h),
          draw: (changed, block) => {
            canvas.draw(changed, block);
            draws.push({ pixels: [0, 1, 2, 3].map((i) => Array.from(canvas.pixels.subarray(i * 4, i * 4 + 4))), changed });
          },
        },
        quiet,
        clock,
      );
      playback.open(gif);
      playback.play();
      for (let i = 0; i < 19; i++) pending!();
      playback.show(0);
      playback.show(1);
    } finally {
      vi.unstubAllGlobals();
    }
    return { draws, big, held: decoder.heldBytes };
  }

  test.each([
    { name: '1×1 frames', claimed: 1, row: 1 },
    { name: 'frames that claim the whole screen', claimed: SIDE, row: SIDE },
  ])('$name: the screen is allocated once, and only the pixels the data reaches are kept and handed on', ({ claimed, row }) => {
    const { draws, big, held } = run(hostile(claimed));
    expect(big).toEqual([screenBytes]);
    // The picture, and the rows under a frame as it was before: one row here.
    expect(held).toBeLessThanOrEqual(screenBytes + row * 4);
    const painted = Math.min(3, row);
    const dot = (c: number[]) => [0, 1, 2, 3].map((x) => (x < painted ? c : T));
    // Frame 0 at the start, 19 frames played round and round up to frame 1,
    // then a step back to frame 0 and on to frame 1.
    expect(draws).toHaveLength(22);
    draws.forEach((d, i) => {
      expect(d.pixels, `drawing ${i}`).toEqual(dot(i % 2 === 0 ? G : B));
      expect(d.changed, `drawing ${i}`).toEqual({ x: 0, y: 0, width: row, height: 1 });
    });
  });
});

describe('the frame pixel budget', () => {
  // Frames on a small screen, so the picture stays small. Past the screen's
  // last row a plain frame needs no more decoding; every row of an
  // interlaced one is decoded.
  const side = Math.sqrt(FRAME_PIXELS);
  const open = (frames: TestGifFrame[]) => {
    const decoder = new GifDecoder();
    const gif = bufferOf(encodeGif({ width: 64, height: 48, palette: PALETTE, frames }));
    return { decoder, answer: decoder.handle({ kind: 'open', data: gif }).answer };
  };

  test.each([
    { name: 'a plain frame', interlaced: false },
    { name: 'an interlaced frame', interlaced: true },
  ])('$name at the budget decodes', ({ interlaced }) => {
    const { decoder, answer } = open([{ width: side, height: side, fill: 2, interlaced }]);
    expect(answer).toMatchObject({ kind: 'opened', count: 1 });
    const drawn = decoder.handle({ kind: 'draw', frame: 0 }).answer as Drawn;
    expect(drawn.area).toEqual({ x: 0, y: 0, width: 64, height: 48 });
    expect(Buffer.from(drawn.pixels!).equals(Buffer.from(Array(64 * 48).fill(B).flat()))).toBe(true);
  });

  test.each([
    { name: 'a frame one column past the budget', frames: [{ width: side + 1, height: side, fill: 2 }] },
    { name: 'an interlaced frame one row past it', frames: [{ width: side, height: side + 1, fill: 2, interlaced: true }] },
    { name: 'a small frame, then a 65535 × 65535 one', frames: [{ width: 2, height: 2, fill: 1 }, { width: 65535, height: 65535, fill: 2 }] },
  ])('a file with $name is refused whole', ({ frames }) => {
    const { decoder, answer } = open(frames);
    expect(answer).toEqual({ kind: 'refused', message: expect.stringMatching(/^GIF 帧过大/) });
    expect(decoder.heldBytes).toBe(0);
  });
});

describe('GIF playback', () => {
  function rig(connect: Connect = onPage(new GifDecoder())) {
    const log: string[] = [];
    const drawn: number[][] = [];
    const canvas = paper();
    const timers: { fn: () => void; ms: number; live: boolean }[] = [];
    const clock = {
      set: (fn: () => void, ms: number) => {
        const t = { fn, ms, live: true };
        timers.push(t);
        return t;
      },
      clear: (t: unknown) => {
        (t as { live: boolean }).live = false;
      },
    };
    const playback = new GifPlayback(
      connect,
      {
        size: (w, h) => {
          canvas.size(w, h);
          log.push(`size ${w}x${h}`);
        },
        draw: (area, pixels) => {
          canvas.draw(area, pixels);
          drawn.push(Array.from(canvas.pixels));
          log.push('draw');
        },
      },
      {
        ready: (size, count) => log.push(`ready ${size.width}x${size.height} ${count}`),
        frame: (i) => log.push(`frame ${i}`),
        error: () => log.push('error'),
        unreadable: () => log.push('unreadable'),
      },
      clock,
    );
    // Fires the pending timer, as the page's clock would after its delay.
    const fire = () => {
      const t = timers.filter((x) => x.live).pop()!;
      t.live = false;
      t.fn();
      return t.ms;
    };
    const frames = () => log.filter((l) => l.startsWith('frame'));
    return { playback, log, drawn, timers, fire, frames, canvas };
  }

  test('ready comes after the first frame is drawn', () => {
    const { playback, log, drawn } = rig();
    playback.open(buffer);
    expect(log).toEqual(['size 3x2', 'draw', 'frame 0', 'ready 3x2 4']);
    expect(drawn[0]).toEqual(EXPECTED[0].flat());
  });

  test('playing shows each frame for its delay and wraps round', () => {
    const { playback, drawn, fire } = rig();
    playback.open(buffer);
    playback.play();
    const delays = [fire(), fire(), fire(), fire()];
    expect(delays).toEqual([100, 24, 50, 70]);
    // Frame 0 is on the canvas from the start: playing hands on the changes.
    expect(drawn.slice(1)).toEqual([...EXPECTED.slice(1), EXPECTED[0]].map((f) => f.flat()));
  });

  test('pausing on frame −1 shows the last frame; resuming plays on from it', () => {
    const { playback, drawn, timers, fire, frames } = rig();
    playback.open(buffer);
    playback.play();
    playback.show(-1);
    expect(timers.every((t) => !t.live)).toBe(true);
    expect(drawn.at(-1)).toEqual(EXPECTED[3].flat());
    playback.play();
    expect(fire()).toBe(70);
    expect(drawn.at(-1)).toEqual(EXPECTED[0].flat());
    expect(frames().slice(-3)).toEqual(['frame 3', 'frame 3', 'frame 0']);
  });

  // The decoder in a worker, as the page meets it: each answer waits until
  // the test lets it through, one at a time.
  function worker() {
    const decoder = new GifDecoder();
    const asked: string[] = [];
    const answers: DecoderAnswer[] = [];
    let answer: (a: DecoderAnswer) => void = () => undefined;
    let failed: (e: Error) => void = () => undefined;
    let closed = false;
    const connect: Connect = (a, f) => {
      answer = a;
      failed = f;
      return {
        inWorker: true,
        post: (r) => {
          asked.push(r.kind === 'open' ? 'open' : `draw ${r.frame}`);
          answers.push(decoder.handle(r).answer);
        },
        close: () => {
          closed = true;
        },
      };
    };
    const next = () => answer(answers.shift()!);
    return { connect, asked, next, fail: () => failed(new Error('gone')), pending: () => answers.length, closed: () => closed };
  }

  // Opened, and frame 0 on the canvas. The canvas is not sized before its
  // first frame is there to put on it.
  function opened() {
    const w = worker();
    const r = rig(w.connect);
    r.playback.open(buffer);
    w.next();
    expect([r.log, w.asked]).toEqual([[], ['open', 'draw 0']]);
    w.next();
    expect(r.log).toEqual(['size 3x2', 'draw', 'frame 0', 'ready 3x2 4']);
    return { ...r, w };
  }

  test('steps asked while a frame is on its way: the last one is asked next, and every change reaches the canvas', () => {
    const { playback, w, frames, canvas } = opened();
    playback.show(2);
    playback.show(1);
    playback.show(3);
    expect(w.asked).toEqual(['open', 'draw 0', 'draw 2']);
    // Frame 2 is drawn, for the changes after it build on it, but not told:
    // frame 3 follows at once.
    w.next();
    expect(w.asked.at(-1)).toBe('draw 3');
    expect(frames()).toEqual(['frame 0']);
    w.next();
    expect(frames()).toEqual(['frame 0', 'frame 3']);
    expect(Array.from(canvas.pixels)).toEqual(EXPECTED[3].flat());
    expect(w.pending()).toBe(0);
  });

  test('paused while a played frame is on its way: no timer starts, the paused frame follows, and resuming goes on from it', () => {
    const { playback, w, timers, fire, frames, canvas } = opened();
    playback.play();
    w.next();
    fire();
    expect(w.asked.at(-1)).toBe('draw 1');
    playback.show(0);
    w.next();
    w.next();
    expect(timers.every((t) => !t.live)).toBe(true);
    expect(frames().at(-1)).toBe('frame 0');
    expect(Array.from(canvas.pixels)).toEqual(EXPECTED[0].flat());
    // Resumed with frame 2 on its way: its answer starts the clock.
    playback.show(2);
    playback.play();
    expect(w.asked.slice(-2)).toEqual(['draw 0', 'draw 2']);
    w.next();
    expect(fire()).toBe(50);
    expect(w.asked.at(-1)).toBe('draw 3');
  });

  test.each([
    { name: 'closed', end: (p: GifPlayback) => p.close(), error: false },
    { name: 'its decoder failed', end: (_: GifPlayback, w: ReturnType<typeof worker>) => w.fail(), error: true },
  ])('$name with a frame on its way: the decoder is closed, and nothing more is drawn or told', ({ end, error }) => {
    const { playback, w, log, timers } = opened();
    playback.play();
    w.next();
    log.length = 0;
    playback.show(2);
    end(playback, w);
    w.next();
    playback.play();
    playback.show(1);
    expect(log).toEqual(error ? ['error'] : []);
    expect(w.closed()).toBe(true);
    expect(timers.every((t) => !t.live)).toBe(true);
  });
});
