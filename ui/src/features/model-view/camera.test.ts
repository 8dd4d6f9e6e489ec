import { describe, expect, it } from 'vitest';
import { DEFAULT_CAMERA, cameraForKey, dolly, projection, rotate, wheelFactor } from './camera';

describe('orbit camera', () => {
  it('clamps pitch and distance and keeps the sign of the yaw remainder', () => {
    expect(rotate(DEFAULT_CAMERA, 0, 10).pitch).toBe(1.5);
    expect(rotate(DEFAULT_CAMERA, 0, -10).pitch).toBe(-1.5);
    expect(rotate(DEFAULT_CAMERA, -7, 0).yaw).toBeCloseTo((-0.55 - 7) % (2 * Math.PI), 12);
    expect(rotate(DEFAULT_CAMERA, -7, 0).yaw).toBeLessThan(0);
    expect(dolly(DEFAULT_CAMERA, 0.01).distance).toBe(1.35);
    expect(dolly(DEFAULT_CAMERA, 100).distance).toBe(16);
  });

  it.each<[string, Partial<typeof DEFAULT_CAMERA> | null]>([
    ['ArrowLeft', { yaw: -0.67 }],
    ['ArrowRight', { yaw: -0.43 }],
    ['ArrowUp', { pitch: 0.16 }],
    ['ArrowDown', { pitch: 0.4 }],
    ['+', { distance: 3.6 * 0.85 }],
    ['=', { distance: 3.6 * 0.85 }],
    ['-', { distance: 3.6 * 1.18 }],
    ['PageDown', null],
  ])('key %s', (key, change) => {
    const got = cameraForKey(DEFAULT_CAMERA, key);
    if (change === null) {
      expect(got).toBeNull();
      return;
    }
    const want = { ...DEFAULT_CAMERA, ...change };
    expect(got!.yaw).toBeCloseTo(want.yaw, 12);
    expect(got!.pitch).toBeCloseTo(want.pitch, 12);
    expect(got!.distance).toBeCloseTo(want.distance, 12);
  });

  it('Home restores the default camera', () => {
    const moved = dolly(rotate(DEFAULT_CAMERA, 1, 1), 2);
    expect(cameraForKey(moved, 'Home')).toEqual({ yaw: -0.55, pitch: 0.28, distance: 3.6 });
  });

  it('turns wheel deltas into bounded dolly factors, downward moving away', () => {
    expect(wheelFactor(100, 0)).toBeCloseTo(Math.exp(0.2), 12);
    expect(wheelFactor(3, 1)).toBeCloseTo(Math.exp(3 * 16 * 0.002), 12);
    expect(wheelFactor(1, 2)).toBeCloseTo(Math.exp(0.2), 12);
    expect(wheelFactor(-100000, 0)).toBeCloseTo(Math.exp(-1), 12);
  });

  it('applies the focal factor across the shorter side', () => {
    expect(projection(2, 3.6)).toEqual([1.25, 2.5, 3.6]);
    expect(projection(0.25, 3.6)).toEqual([2.5, 0.625, 3.6]);
  });
});
