// @vitest-environment happy-dom
import { createRef } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { encodeGif } from '../../../../tests/e2e/lib/gif.mjs';
import { mount, settle, type Mounted } from '../../test/render';
import { PICTURE_PIXELS } from './compositor';
import { GifPlayer } from './GifPlayer';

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
});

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
