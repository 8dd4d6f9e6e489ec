import { describe, expect, test } from 'vitest';
import { encodeGif } from '../../../../tests/e2e/lib/gif.mjs';
import { GifCompositor, MAX_SNAPSHOTS, drawFrame, frameDuration, parseGif, type GifFrame } from './gif';
import { GifPlayback } from './playback';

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
    const canvas = new Uint8ClampedArray(3 * 2 * 4);
    drawFrame(canvas, 3, 2, f);
    expect(Array.from(canvas)).toEqual([R, G, B, T, T, T].flat());
  });

  test('a stream that ends early leaves the rest of the frame unpainted', () => {
    const gif = parseGif(bufferOf(encodeGif({ width: 3, height: 2, palette: PALETTE, frames: [{ width: 3, height: 2, indices: [0, 1, 2, 0, 1, 2] }] })));
    // Distinct indices, so two bytes of codes cannot cover all six pixels.
    const f: GifFrame = { ...gif.frames[0], data: gif.frames[0].data.subarray(0, 2) };
    const canvas = new Uint8ClampedArray(3 * 2 * 4);
    drawFrame(canvas, 3, 2, f);
    const painted = Array.from({ length: 6 }, (_, i) => canvas[i * 4 + 3] === 255);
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

  test('with no room for snapshots, stepping back replays from the start and still gives the frame', () => {
    const c = new GifCompositor(gif(), 0);
    c.render(59);
    expect(c.heldBytes).toBeLessThanOrEqual(2 * frameBytes);
    expect(Buffer.from(c.render(17)).equals(Buffer.from(new GifCompositor(gif()).render(17)))).toBe(true);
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
    expect(drawn.slice(1)).toEqual([...EXPECTED, EXPECTED[0]].map((f) => f.flat()));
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
