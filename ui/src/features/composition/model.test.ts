import { describe, expect, test } from 'vitest';
import type { CompositionResult } from './analysis';
import { PHI } from './geometry';
import { effectiveGuides, parseChosenMode, parseStrength, toggleText, type EffectiveInput } from './model';

const base: EffectiveInput = {
  active: true,
  chosen: 'auto',
  analysis: 'pending',
  override: null,
  userFlipX: false,
  userFlipY: false,
  width: 200,
  height: 100,
};

const answer: CompositionResult = {
  mode: 'diagonal',
  reason: 'r',
  flipX: true,
  flipY: false,
  framing: [[{ x: 0.5, y: 0.25 }]],
  spiral: { mode: 'spiral', score: 0.1, reason: 's', flipX: false, flipY: true, placement: { x: 0, y: 0, fill: 1 } },
  options: [],
};

describe('effective guides', () => {
  test.each([
    { name: 'inactive shows nothing', input: { active: false }, mode: 'off' },
    { name: 'auto while pending is uncertain', input: {}, mode: 'uncertain' },
    { name: 'auto takes the answer', input: { analysis: answer }, mode: 'diagonal' },
    { name: 'an override wins over the answer', input: { analysis: answer, override: { mode: 'thirds' as const, reason: 'x' } }, mode: 'thirds' },
    { name: 'a chosen mode ignores the answer', input: { analysis: answer, chosen: 'golden' as const }, mode: 'golden' },
  ])('$name', ({ input, mode }) => expect(effectiveGuides({ ...base, ...input }).mode).toBe(mode));

  test('the user flip toggles the answer flip; the diagonal then runs top-left to bottom-right', () => {
    const g = effectiveGuides({ ...base, analysis: answer });
    expect([g.flipX, g.flipY]).toEqual([true, false]);
    expect(g.shape).toEqual([
      { x: 200, y: 100 },
      { x: 0, y: 0 },
    ]);
    const back = effectiveGuides({ ...base, analysis: answer, userFlipX: true });
    expect(back.flipX).toBe(false);
    expect(back.shape![0]).toEqual({ x: 0, y: 100 });
  });

  test('a spiral chosen by hand takes the placement and flips the analysis found for it', () => {
    const g = effectiveGuides({ ...base, chosen: 'spiral', analysis: answer });
    expect(g.placement).toEqual({ x: 0, y: 0, fill: 1 });
    expect([g.flipX, g.flipY]).toEqual([false, true]);
    // fill 1 at x 0: the spiral starts at the top-left of a 100·φ × 100
    // rectangle; flipped in y that corner is at the bottom.
    expect(g.shape![0].x).toBeCloseTo(0, 9);
    expect(g.shape![0].y).toBeCloseTo(100, 9);
    expect(g.spiralDivisions[0][1].x).toBeCloseTo(100 * PHI, 9);
    // without an answer the default placement applies
    expect(effectiveGuides({ ...base, chosen: 'spiral' }).placement).toEqual({ x: 0.5, y: 0.5, fill: 0.9 });
  });

  test('a frame draws the analysed outlines in pixels', () => {
    const g = effectiveGuides({ ...base, analysis: { ...answer, mode: 'frame' } });
    expect(g.framing).toEqual([[{ x: 100, y: 25 }]]);
  });

  test.each([
    ['thirds', 'thirds'],
    ['auto', 'auto'],
    ['grid', 'off'],
    [null, 'off'],
  ])('stored mode %j reads %s', (text, want) => expect(parseChosenMode(text)).toBe(want));

  test.each([
    ['soft', 'soft'],
    ['strong', 'strong'],
    ['bold', 'standard'],
    [null, 'standard'],
  ])('stored strength %j reads %s', (text, want) => expect(parseStrength(text)).toBe(want));

  test.each([
    [false, 'thirds', 'off', '构图'],
    [true, 'off', 'off', '构图'],
    [true, 'auto', 'golden', '自动 · 黄金分割'],
    [true, 'auto', 'uncertain', '自动 · 构图待确认'],
    [true, 'curve', 'curve', 'S 形'],
  ] as const)('toggle text when active=%s chosen=%s effective=%s', (active, chosen, eff, want) =>
    expect(toggleText(active, chosen, eff)).toBe(want),
  );
});
