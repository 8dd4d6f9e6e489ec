import { describe, expect, test, vi } from 'vitest';
import { encodeGif } from '../../../../tests/e2e/lib/gif.mjs';
import { GifCompositor, MAX_SNAPSHOTS, type Area } from './compositor';
import { drawFrame, frameDuration, makePicture, parseGif, type GifFrame, type ParsedGif } from './gif';
import { GifPlayback, type Clock } from './playback';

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
    parseGif(
      bufferOf(
        encodeGif({
          width: SIDE,
          height: SIDE,
          palette: PALETTE,
          frames: [1, 2].map((c) => ({ width: claimed, height: claimed, indices: Array(Math.min(3, claimed * claimed)).fill(c), disposal: 3 })),
        }),
      ),
    );

  // Plays and steps `gif` with a clock the test turns; answers the picture's
  // first pixels and the area handed on at each drawing, and every typed
  // array of a screen's size or more made meanwhile.
  function run(gif: ParsedGif) {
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
    let playback: GifPlayback;
    try {
      playback = new GifPlayback(
        gif,
        {
          size: () => undefined,
          draw: (rgba, _w, _h, changed) => draws.push({ pixels: [0, 1, 2, 3].map((i) => Array.from(rgba.subarray(i * 4, i * 4 + 4))), changed }),
        },
        { ready: () => undefined, frame: () => undefined, error: () => undefined },
        clock,
      );
      playback.start();
      playback.play();
      for (let i = 0; i < 19; i++) pending!();
      playback.show(0);
      playback.show(1);
    } finally {
      vi.unstubAllGlobals();
    }
    return { draws, big, held: playback.heldBytes };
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

describe('GIF playback', () => {
  function rig() {
    const log: string[] = [];
    const drawn: number[][] = [];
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
      parseGif(buffer),
      {
        size: (w, h) => log.push(`size ${w}x${h}`),
        draw: (rgba) => {
          drawn.push(Array.from(rgba));
          log.push('draw');
        },
      },
      {
        ready: (size, count) => log.push(`ready ${size.width}x${size.height} ${count}`),
        frame: (i) => log.push(`frame ${i}`),
        error: () => log.push('error'),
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
    return { playback, log, drawn, timers, fire };
  }

  test('ready comes after the first frame is drawn', () => {
    const { playback, log, drawn } = rig();
    playback.start();
    expect(log).toEqual(['size 3x2', 'draw', 'frame 0', 'ready 3x2 4']);
    expect(drawn[0]).toEqual(EXPECTED[0].flat());
  });

  test('playing shows each frame for its delay and wraps round', () => {
    const { playback, drawn, fire } = rig();
    playback.start();
    playback.play();
    const delays = [fire(), fire(), fire(), fire()];
    expect(delays).toEqual([100, 24, 50, 70]);
    // Frame 0 is on the canvas from the start: playing hands on the changes.
    expect(drawn.slice(1)).toEqual([...EXPECTED.slice(1), EXPECTED[0]].map((f) => f.flat()));
  });

  test('pausing on frame −1 shows the last frame; resuming plays on from it', () => {
    const { playback, drawn, timers, fire, log } = rig();
    playback.start();
    playback.play();
    playback.show(-1);
    expect(timers.every((t) => !t.live)).toBe(true);
    expect(drawn.at(-1)).toEqual(EXPECTED[3].flat());
    playback.play();
    expect(fire()).toBe(70);
    expect(drawn.at(-1)).toEqual(EXPECTED[0].flat());
    expect(log.filter((l) => l.startsWith('frame')).slice(-3)).toEqual(['frame 3', 'frame 3', 'frame 0']);
  });
});
