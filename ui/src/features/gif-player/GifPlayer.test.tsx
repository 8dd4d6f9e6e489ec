// @vitest-environment happy-dom
import { createRef } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { encodeGif } from '../../../../tests/e2e/lib/gif.mjs';
import { expectConsole } from '../../test/setup';
import { mount, settle, type Mounted } from '../../test/render';
import type { WorkerLike } from '../../workers/run';
import { PICTURE_PIXELS } from './compositor';
import { decoderRoutine, type DecoderAnswer, type DecoderRequest } from './decoder';
import { FRAME_PIXELS } from './gif';
import { GifPlayer } from './GifPlayer';

// The decoder's worker as each test makes it: none (the page decodes), or
// fakes that run the real decoder.
const workers = vi.hoisted(() => ({ make: null as null | (() => unknown) }));
vi.mock('./decoderWorker', () => ({
  get decoderWorker() {
    return workers.make;
  },
}));

// A worker running the decoder: it answers on its own turn, or, held, keeps
// its frames until the test lets them go, ended or not, as a worker may
// have sent them just before it was ended.
class FakeWorker implements WorkerLike {
  terminated = false;
  private readonly serve = decoderRoutine();
  private readonly kept: DecoderAnswer[] = [];
  private readonly heard: ((e: Event) => void)[] = [];
  constructor(private readonly holdFrames: boolean) {}
  addEventListener(type: 'message' | 'error', fn: (e: Event) => void) {
    if (type === 'message') this.heard.push(fn);
  }
  postMessage(message: unknown) {
    const { answer } = this.serve(message as DecoderRequest);
    if (this.holdFrames && answer.kind === 'drawn') this.kept.push(answer);
    else setTimeout(() => this.say(answer), 0);
  }
  release() {
    for (const a of this.kept.splice(0)) this.say(a);
  }
  get holding() {
    return this.kept.length;
  }
  terminate() {
    this.terminated = true;
  }
  private say(data: DecoderAnswer) {
    for (const f of this.heard) f(new MessageEvent('message', { data }));
  }
}

// Two GIFs told apart by size and colour.
const gifA = encodeGif({ width: 4, height: 2, palette: [[255, 0, 0]], frames: [{ width: 4, height: 2, indices: Array(8).fill(0), delay: 3 }] });
const gifB = encodeGif({
  width: 3,
  height: 3,
  palette: [[0, 0, 255], [0, 255, 0]],
  frames: [0, 1].map((c) => ({ width: 3, height: 3, indices: Array(9).fill(c), delay: 3 })),
});

// The page's canvas cannot draw here: a context that records what it is given.
let drawn: { canvas: HTMLCanvasElement; width: number; height: number; first: number[] }[] = [];
let view: Mounted | null = null;
beforeEach(() => {
  drawn = [];
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    const canvas = this;
    return {
      putImageData: (img: ImageData) => drawn.push({ canvas, width: img.width, height: img.height, first: [...img.data.subarray(0, 4)] }),
    } as unknown as CanvasRenderingContext2D;
  } as never);
});
afterEach(() => {
  view?.unmount();
  view = null;
  workers.make = null;
});

// Lets the page's tasks run until `done` holds.
async function until(done: () => boolean) {
  for (let i = 0; i < 50 && !done(); i++) await settle();
  expect(done()).toBe(true);
}

// Fetches that answer when the test hands them their bytes, and honour aborts.
function stubFetch() {
  const pending = new Map<string, (bytes: Uint8Array) => void>();
  vi.spyOn(globalThis, 'fetch').mockImplementation(
    (input, init) =>
      new Promise((resolve, reject) => {
        pending.set(String(input), (bytes) => resolve(new Response(bytes.slice().buffer as ArrayBuffer, { status: 200 })));
        init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      }),
  );
  return pending;
}

test('a source changed while its fetch runs: the old answer never reaches the canvas', async () => {
  const pending = stubFetch();
  const canvasRef = createRef<HTMLCanvasElement>();
  const ready = vi.fn();
  const props = { paused: false, frame: 0, canvasRef, onReady: ready };
  view = mount(<GifPlayer {...props} src="m://a.gif" />);
  view.render(<GifPlayer {...props} src="m://b.gif" />);
  pending.get('m://b.gif')!(gifB);
  await settle();
  pending.get('m://a.gif')!(gifA);
  await settle();
  await new Promise((r) => setTimeout(r, 150));
  await settle();
  expect(ready.mock.calls).toEqual([[{ width: 3, height: 3 }, 2]]);
  expect(drawn.length).toBeGreaterThan(1);
  expect(drawn.every((d) => d.width === 3 && d.height === 3 && d.canvas === canvasRef.current)).toBe(true);
  // Blue first, then green as it plays.
  const colours = drawn.map((d) => d.first.join());
  expect(colours[0]).toBe('0,0,255,255');
  expect(colours).toContain('0,255,0,255');
});

test('paused, it draws the asked frame and nothing more', async () => {
  const pending = stubFetch();
  const canvasRef = createRef<HTMLCanvasElement>();
  const props = { src: 'm://b.gif', canvasRef, onReady: () => undefined };
  view = mount(<GifPlayer {...props} paused frame={-1} />);
  pending.get('m://b.gif')!(gifB);
  await settle();
  await new Promise((r) => setTimeout(r, 150));
  await settle();
  // The first frame on ready, then the last one (−1) for the pause; no timer runs.
  expect(drawn.map((d) => d.first.join())).toEqual(['0,0,255,255', '0,255,0,255']);
});

test('a screen past the picture budget: the canvas box is its own pixels, scaled up to the stage box, and hidden until known', async () => {
  const side = 8000;
  const huge = encodeGif({ width: side, height: side, palette: [[255, 0, 0]], frames: [{ width: 1, height: 1, indices: [0] }] });
  const pending = stubFetch();
  const canvasRef = createRef<HTMLCanvasElement>();
  const ready = vi.fn();
  const style = { width: side, height: side, marginLeft: -side / 2, marginTop: -side / 2, transform: 'rotate(90deg)' };
  view = mount(<GifPlayer src="m://huge.gif" paused={false} frame={0} style={style} canvasRef={canvasRef} onReady={ready} />);
  const canvas = canvasRef.current!;
  expect(canvas.style.display).toBe('none');
  pending.get('m://huge.gif')!(huge);
  await settle();
  expect(ready.mock.calls).toEqual([[{ width: side, height: side }, 1]]);
  const w = canvas.width;
  expect([canvas.height, w * w <= PICTURE_PIXELS, w < side]).toEqual([w, true, true]);
  expect(canvas.style.display).toBe('');
  expect([canvas.style.width, canvas.style.height, canvas.style.marginLeft]).toEqual([`${w}px`, `${w}px`, `${-w / 2}px`]);
  expect(canvas.style.transform).toBe(`rotate(90deg) scale(${side / w}, ${side / w})`);
});

test('a source changed while its worker decodes: that worker is ended, its frames never reach the canvas, and unmounting ends the next one', async () => {
  const made: FakeWorker[] = [];
  workers.make = () => {
    const w = new FakeWorker(made.length === 0);
    made.push(w);
    return w;
  };
  const pending = stubFetch();
  const canvasRef = createRef<HTMLCanvasElement>();
  const ready = vi.fn();
  const props = { paused: false, frame: 0, canvasRef, onReady: ready };
  view = mount(<GifPlayer {...props} src="m://a.gif" />);
  pending.get('m://a.gif')!(gifA);
  // Opened, with its first frame made and not yet delivered.
  await until(() => made[0]?.holding === 1);
  const [a] = made;
  expect([a.terminated, drawn.length]).toEqual([false, 0]);

  view.render(<GifPlayer {...props} src="m://b.gif" />);
  expect(a.terminated).toBe(true);
  pending.get('m://b.gif')!(gifB);
  await until(() => ready.mock.calls.length > 0);
  a.release();
  await new Promise((r) => setTimeout(r, 150));
  await settle();
  expect(ready.mock.calls).toEqual([[{ width: 3, height: 3 }, 2]]);
  expect(drawn.length).toBeGreaterThan(1);
  expect(drawn.every((d) => d.width === 3 && d.height === 3 && d.first.join() !== '255,0,0,255')).toBe(true);
  expect(canvasRef.current!.dataset.decoder).toBe('worker');

  const [, b] = made;
  expect([made.length, b.terminated]).toEqual([2, false]);
  view.unmount();
  view = null;
  expect(b.terminated).toBe(true);
});

test.each([
  {
    name: 'a frame past the pixel budget: the item fails, with no plain image',
    bytes: encodeGif({ width: 8, height: 8, palette: [[255, 0, 0]], frames: [{ width: Math.sqrt(FRAME_PIXELS) + 1, height: Math.sqrt(FRAME_PIXELS), fill: 0 }] }),
    image: false,
  },
  { name: 'data the decoder cannot read: the plain image', bytes: new TextEncoder().encode('not a gif at all'), image: true },
])('$name', async ({ bytes, image }) => {
  const pending = stubFetch();
  const canvasRef = createRef<HTMLCanvasElement>();
  const ready = vi.fn();
  const error = vi.fn();
  view = mount(<GifPlayer src="m://x.gif" paused={false} frame={0} canvasRef={canvasRef} onReady={ready} onError={error} />);
  pending.get('m://x.gif')!(bytes);
  await settle();
  expect(expectConsole()).toHaveLength(1);
  const img = view.container.querySelector('img');
  expect([img !== null, error.mock.calls.length, ready.mock.calls.length, drawn.length]).toEqual([image, image ? 0 : 1, 0, 0]);
});
