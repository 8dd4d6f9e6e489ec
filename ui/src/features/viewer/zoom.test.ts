import { describe, expect, test } from 'vitest';
import { ZoomAnimator, type AnimatorHost } from './ZoomAnimator';
import { clampOffset, clampScale, fitScale, navigatorRect, offsetAbout, rightDragScale, rotatedSize, stepPercent, type Pose } from './zoom';

describe('fit and limits', () => {
  test.each([
    // stage, image, fit, lowest
    [{ width: 1000, height: 800 }, { width: 400, height: 300 }, 1, 0.05],
    [{ width: 600, height: 800 }, { width: 20000, height: 100 }, 0.03, 0.03],
    [{ width: 1000, height: 500 }, { width: 2000, height: 2000 }, 0.25, 0.05],
  ])('stage %o image %o', (stage, image, fit, lowest) => {
    const f = fitScale(stage, image);
    expect(f).toBeCloseTo(fit, 6);
    expect(clampScale(0.001, f)).toBeCloseTo(lowest, 6);
    expect(clampScale(20, f)).toBe(8);
  });

  test('unknown sizes fit at 1', () => {
    expect(fitScale(null, { width: 10, height: 10 })).toBe(1);
    expect(fitScale({ width: 10, height: 10 }, { width: 0, height: 10 })).toBe(1);
  });

  test('a quarter turn swaps the size used for fitting', () => {
    expect(fitScale({ width: 1000, height: 500 }, rotatedSize({ width: 1000, height: 500 }, 90))).toBeCloseTo(0.5);
    expect(rotatedSize({ width: 3, height: 7 }, 180)).toEqual({ width: 3, height: 7 });
  });
});

describe('pan bounds keep part of the image inside the stage', () => {
  const stage = { width: 1000, height: 800 };
  test.each([
    // image, scale, offset x asked, offset x kept: 64 px stay inside on the right
    [{ width: 2000, height: 100 }, 1, 99999, (2000 + 1000) / 2 - 64],
    [{ width: 2000, height: 100 }, 1, -99999, -((2000 + 1000) / 2 - 64)],
    // a 40 px image keeps all 40 px inside
    [{ width: 40, height: 40 }, 1, 99999, (40 + 1000) / 2 - 40],
    [{ width: 400, height: 40 }, 0.5, 100, 100],
  ])('image %o at %d', (image, scale, asked, kept) => {
    expect(clampOffset({ x: asked, y: 0 }, scale, stage, image).x).toBeCloseTo(kept);
  });
});

describe('key steps', () => {
  test.each([
    [1, 1, 200],
    [1.2, 1, 200],
    [1.004, 1, 200],
    [1, -1, 50],
    [8, 1, 800],
    [0.05, -1, 5],
    [0.3, -1, 25],
  ])('from %d direction %d goes to %d%%', (scale, dir, percent) => {
    expect(stepPercent(scale, dir as 1 | -1)).toBe(percent);
  });
});

test('zooming about an anchor keeps the point under it', () => {
  const origin: Pose = { scale: 1, offset: { x: 30, y: -10 } };
  const anchor = { x: 200, y: 100 };
  const next = offsetAbout(anchor, origin, 3);
  // The image point under the anchor, in image pixels from the centre, is the same before and after.
  const before = { x: (anchor.x - origin.offset.x) / origin.scale, y: (anchor.y - origin.offset.y) / origin.scale };
  const after = { x: (anchor.x - next.x) / 3, y: (anchor.y - next.y) / 3 };
  expect(after.x).toBeCloseTo(before.x);
  expect(after.y).toBeCloseTo(before.y);
});

test.each([
  [1, -150, Math.E],
  [0.5, -100, 0.5 * Math.E],
  [1, 150, 1 / Math.E],
])('right drag from %d by %d px zooms to %d', (start, dy, scale) => {
  expect(rightDragScale(start, dy)).toBeCloseTo(scale, 6);
});

test('navigator rectangle follows the offset and stays in the box', () => {
  const stage = { width: 500, height: 400 };
  const image = { width: 1000, height: 800 };
  expect(navigatorRect({ scale: 1, offset: { x: 0, y: 0 } }, stage, image)).toEqual({ left: 0.25, top: 0.25, width: 0.5, height: 0.5 });
  // Image moved right: the view shows its left part.
  expect(navigatorRect({ scale: 1, offset: { x: 250, y: 0 } }, stage, image).left).toBeCloseTo(0);
  expect(navigatorRect({ scale: 1, offset: { x: 9999, y: 0 } }, stage, image).left).toBe(0);
});

// A host whose frames run when the test says so.
function manualHost(reduced = false) {
  let now = 1000;
  const frames = new Map<number, (t: number) => void>();
  let next = 1;
  const commits: Pose[] = [];
  const host: AnimatorHost = {
    write: () => undefined,
    commit: (p) => void commits.push(p),
    clampOffset: (o) => o,
    reducedMotion: () => reduced,
    now: () => now,
    requestFrame: (fn) => {
      frames.set(next, fn);
      return next++;
    },
    cancelFrame: (h) => void frames.delete(h),
  };
  const run = (ms: number) => {
    now += ms;
    const pending = [...frames.values()];
    frames.clear();
    for (const f of pending) f(now);
  };
  const settle = () => {
    for (let i = 0; i < 200 && frames.size > 0; i++) run(16);
  };
  return { host, run, settle, commits };
}

describe('zoom animator', () => {
  test('a zoom lands on its target, never past it', () => {
    const h = manualHost();
    const a = new ZoomAnimator(h.host);
    a.applyPose({ scale: 1, offset: { x: 0, y: 0 } });
    a.animateZoom(2);
    let prev = 1;
    while (a.running) {
      h.run(16);
      expect(a.visiblePose.scale).toBeGreaterThanOrEqual(prev);
      expect(a.visiblePose.scale).toBeLessThanOrEqual(2);
      prev = a.visiblePose.scale;
    }
    expect(a.visiblePose.scale).toBe(2);
    expect(h.commits[h.commits.length - 1].scale).toBe(2);
  });

  test('reduced motion lands in one step', () => {
    const h = manualHost(true);
    const a = new ZoomAnimator(h.host);
    a.animateZoom(4);
    expect(a.running).toBe(false);
    expect(a.visiblePose.scale).toBe(4);
  });

  test('three quick steps in start from the running target', () => {
    const h = manualHost();
    const a = new ZoomAnimator(h.host);
    for (let i = 0; i < 3; i++) {
      a.animateZoom(stepPercent(a.targetScale(), 1) / 100);
      h.run(16);
    }
    h.settle();
    expect(a.visiblePose.scale).toBe(8);
  });

  test('wheel zoom keeps the point under the pointer', () => {
    const h = manualHost();
    const a = new ZoomAnimator(h.host);
    a.applyPose({ scale: 1, offset: { x: 0, y: 0 } });
    const anchor = { x: 120, y: -80 };
    a.zoomByWheel(0.5, anchor, (s) => clampScale(s, 1));
    a.zoomByWheel(0.5, anchor, (s) => clampScale(s, 1));
    h.settle();
    const p = a.visiblePose;
    expect(p.scale).toBeCloseTo(Math.E, 6);
    expect((anchor.x - p.offset.x) / p.scale).toBeCloseTo(anchor.x);
    expect((anchor.y - p.offset.y) / p.scale).toBeCloseTo(anchor.y);
  });

  test('a wheel step at the limit does nothing', () => {
    const h = manualHost();
    const a = new ZoomAnimator(h.host);
    a.applyPose({ scale: 8, offset: { x: 0, y: 0 } });
    a.zoomByWheel(0.3, { x: 0, y: 0 }, (s) => clampScale(s, 1));
    expect(a.running).toBe(false);
  });

  test('transient poses are committed at most every 38 ms', () => {
    const h = manualHost();
    const a = new ZoomAnimator(h.host);
    a.applyPose({ scale: 1, offset: { x: 0, y: 0 } });
    const before = h.commits.length;
    a.applyPose({ scale: 1, offset: { x: 5, y: 0 } }, true);
    expect(h.commits.length).toBe(before);
    h.run(40);
    a.applyPose({ scale: 1, offset: { x: 9, y: 0 } }, true);
    expect(h.commits.length).toBe(before + 1);
  });
});
