// @vitest-environment happy-dom
import { createRef } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { encodeGif } from '../../../../tests/e2e/lib/gif.mjs';
import { mount, settle, type Mounted } from '../../test/render';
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
