import { describe, expect, test } from 'vitest';
import { exportFileName, objText, planeMapping, svgText } from './exports';
import {
  extensionSegments,
  fitVanishingPoint,
  groundProjection,
  guideList,
  lineAcross,
  lineGroups,
  finishDrag,
  parseCustomGuides,
  pushUndo,
  type CustomGuide,
  type GuideDrag,
  type GuideStroke,
  MARK_PARALLEL,
  MARK_TOO_CLOSE,
  markPoint,
  type Marking,
  type PerspectiveSet,
} from './guides';

const P = (x: number, y: number) => ({ x, y });

describe('stored hand-drawn guides', () => {
  const line = [P(0.1, 0.2), P(0.3, 0.4)];
  test.each([
    { name: 'not JSON', text: '[', want: 0 },
    { name: 'not an array', text: '{"id":"a"}', want: 0 },
    { name: 'absent', text: null, want: 0 },
    { name: 'a point outside the image drops its element', text: JSON.stringify([{ id: 'a', line: [P(1.2, 0), P(0, 0)] }]), want: 0 },
    { name: 'three points are not a line', text: JSON.stringify([{ id: 'a', line: [...line, P(0, 0)] }]), want: 0 },
    { name: 'a repeated id keeps the first', text: JSON.stringify([{ id: 'a', line }, { id: 'a', line: [P(0, 0), P(1, 1)] }, { id: 'b', line }]), want: 2 },
    { name: 'only the first 100 elements count', text: JSON.stringify(Array.from({ length: 120 }, (_, i) => ({ id: `g${i}`, line }))), want: 100 },
  ])('$name', ({ text, want }) => {
    const got = parseCustomGuides(text);
    expect(got).toHaveLength(want);
    if (want > 0) expect(got[0].line).toEqual(line);
  });

  test('a direction outside 1 to 3 is dropped but the line stays', () => {
    const got = parseCustomGuides(JSON.stringify([{ id: 'a', line, direction: 4 }, { id: 'b', line, direction: 2 }]));
    expect(got).toEqual([
      { id: 'a', line },
      { id: 'b', line, direction: 2 },
    ]);
  });
});

describe('vanishing points', () => {
  test.each([
    // Both lines pass through (50, −60): one slope each way.
    { name: 'two converging lines', lines: [[P(10, 100), P(30, 20)], [P(90, 100), P(70, 20)]], want: P(50, -60) },
    { name: 'parallel lines', lines: [[P(10, 100), P(10, 20)], [P(90, 100), P(90, 20)]], want: null },
    // They meet at (50, −1500): beyond five image diagonals (5 × 141).
    { name: 'a meeting too far away', lines: [[P(10, 100), P(10.1, 96)], [P(90, 100), P(89.9, 96)]], want: null },
    { name: 'one line', lines: [[P(10, 100), P(30, 20)]], want: null },
    { name: 'a line too short to count', lines: [[P(10, 100), P(30, 20)], [P(90, 100), P(90.2, 99.6)]], want: null },
  ])('$name', ({ lines, want }) => {
    const got = fitVanishingPoint(lines as [typeof want & object, typeof want & object][], 100, 100);
    if (want === null) expect(got).toBeNull();
    else {
      expect(got!.x).toBeCloseTo(want.x, 6);
      expect(got!.y).toBeCloseTo(want.y, 6);
    }
  });

  test('hand-drawn lines group by direction once any has one', () => {
    const g = (id: string, a: number, direction?: 1 | 2 | 3) => ({ id, line: [P(a, 1), P(0.5, 0.2)] as [ReturnType<typeof P>, ReturnType<typeof P>], direction });
    expect(lineGroups([g('a', 0.1), g('b', 0.9)], 100, 100).map((x) => x.direction)).toEqual([null]);
    const groups = lineGroups([g('a', 0.1, 1), g('b', 0.9, 1), g('c', 0.3)], 100, 100);
    expect(groups.map((x) => x.direction)).toEqual([1]);
    expect(groups[0].vanishing!.x).toBeCloseTo(50, 6);
    expect(groups[0].vanishing!.y).toBeCloseTo(20, 6);
  });
});

describe('lines across the image and extensions', () => {
  test.each([
    { name: 'a diagonal leaves through the bottom', a: P(10, 10), b: P(20, 20), want: [P(0, 0), P(50, 50)] },
    { name: 'a horizontal line', a: P(10, 25), b: P(20, 25), want: [P(0, 25), P(100, 25)] },
    { name: 'a vertical line', a: P(40, 5), b: P(40, 6), want: [P(40, 0), P(40, 50)] },
    { name: 'a line that misses the image', a: P(0, -10), b: P(10, -20), want: null },
  ])('$name', ({ a, b, want }) => expect(lineAcross(a, b, 100, 50)).toEqual(want));

  test.each([
    { v: P(20, 0), want: [[P(10, 0), P(20, 0)]] },
    { v: P(-10, 0), want: [[P(0, 0), P(-10, 0)]] },
    { v: P(5, 3), want: [] },
  ])('a line extends from its nearer end to $v.x,$v.y', ({ v, want }) => {
    expect(extensionSegments([[P(0, 0), P(10, 0)]], v)).toEqual(want);
  });
});

describe('ground projection', () => {
  test('vanishing points on the same side of the centre give no projection', () => {
    expect(groundProjection(P(200, 40), P(150, 45), 100, 100)).toBeNull();
  });

  test('lines towards each vanishing point stay parallel to its ground axis', () => {
    const Pv = P(-50, 40);
    const Qv = P(150, 40);
    const project = groundProjection(Pv, Qv, 100, 100)!;
    expect(project).not.toBeNull();
    const toward = (from: ReturnType<typeof P>, v: ReturnType<typeof P>, t: number) => P(from.x + (v.x - from.x) * t, from.y + (v.y - from.y) * t);
    const start = P(50, 100);
    const a = project(start)!;
    const alongP = project(toward(start, Pv, 0.4))!;
    const alongQ = project(toward(start, Qv, 0.4))!;
    for (const g of [a, alongP, alongQ]) expect(g[1]).toBe(0);
    // Towards P only the first coordinate changes; towards Q only the third.
    expect(alongP[2]).toBeCloseTo(a[2], 9);
    expect(Math.abs(alongP[0] - a[0])).toBeGreaterThan(0.1);
    expect(alongQ[0]).toBeCloseTo(a[0], 9);
    expect(Math.abs(alongQ[2] - a[2])).toBeGreaterThan(0.1);
    // Above the horizon nothing projects.
    expect(project(P(50, 10))).toBeNull();
  });
});

describe('exports', () => {
  test.each([
    ['a/b:c', 'svg', 'a_b_c-guides.svg'],
    ['', 'plane', 'Kavix-guides.obj'],
    ['<>"\\|?*\u0007', 'ground', '________-ground.obj'],
    ['图'.repeat(120), 'svg', '图'.repeat(100) + '-guides.svg'],
  ] as const)('%j exports as %s → %s', (name, kind, want) => expect(exportFileName(name, kind)).toBe(want));

  const strokes: GuideStroke[] = guideList({
    width: 1000,
    height: 500,
    composition: [[P(500, 0), P(500, 500)]],
    spiralDivisions: [],
    sets: [],
    horizon: [P(-20.5, 100), P(1000, 100)],
    extensions: [],
    custom: [{ id: 'x', line: [P(0.25, 0.5), P(0.5, 0.5)] }],
  });

  test('the SVG holds every group twice, widened to the points outside the image', () => {
    const paths = {
      c: '<path d="M500.000 0.000 L500.000 500.000"/>',
      p: '<path d="M-20.500 100.000 L1000.000 100.000" stroke-dasharray="9 5.4"/>',
      u: '<path d="M250.000 250.000 L500.000 250.000"/>',
    };
    expect(svgText(strokes, 1000, 500)).toBe(
      '<svg xmlns="http://www.w3.org/2000/svg" width="1021" height="500" viewBox="-21 0 1021 500" fill="none" stroke="#eeeeee" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">\n' +
        `<g id="composition"><g stroke="#181818" stroke-width="3.9600000000000004">${paths.c}</g>${paths.c}</g>\n` +
        `<g id="perspective"><g stroke="#181818" stroke-width="3.9600000000000004">${paths.p}</g>${paths.p}</g>\n` +
        `<g id="custom"><g stroke="#181818" stroke-width="3.9600000000000004">${paths.u}</g>${paths.u}</g>\n` +
        '</svg>\n',
    );
  });

  test('an empty group leaves its line empty; subtle strokes are faded', () => {
    const text = svgText([{ group: 'composition', points: [P(0, 0), P(1, 1)], dashed: false, subtle: true }], 250, 100);
    expect(text.split('\n')).toEqual([
      expect.stringContaining('stroke-width="0.45"'),
      '<g id="composition"><g stroke="#181818" stroke-width="0.9900000000000001"><path d="M0.000 0.000 L1.000 1.000" opacity="0.42"/></g><path d="M0.000 0.000 L1.000 1.000" opacity="0.42"/></g>',
      '',
      '',
      '</svg>',
      '',
    ]);
  });

  test('the image-plane OBJ maps the longest edge to one unit and numbers vertices through the file', () => {
    expect(objText(strokes.filter((s) => !s.dashed), 1000, 500, 'plane', planeMapping(1000, 500))).toBe(
      [
        '# Kavix composition guides',
        '# Reference image XY plane, Z=0. Centre is origin, +Y up, longest image edge is one unit.',
        '# Image 1000 x 500',
        'o kavix_guides',
        'g composition',
        'v 0.000000 0.250000 0.000000',
        'v 0.000000 -0.250000 0.000000',
        'l 1 2',
        'g custom',
        'v -0.250000 0.000000 0.000000',
        'v 0.000000 0.000000 0.000000',
        'l 3 4',
      ].join('\n') + '\n',
    );
  });

  test('points that do not project break a line into runs; nothing written means no file', () => {
    const stroke: GuideStroke = { group: 'perspective', points: [P(0, 0), P(1, 0), P(2, 0), P(3, 0), P(4, 0)], dashed: false, subtle: false };
    const skipTwo = (p: { x: number }) => (p.x === 2 ? null : ([p.x, 0, 0] as [number, number, number]));
    const text = objText([stroke], 10, 10, 'ground', skipTwo)!;
    expect(text.split('\n').filter((l) => l.startsWith('l '))).toEqual(['l 1 2', 'l 3 4']);
    expect(text).toContain('# Ground projection, Y=0 and camera height=1.');
    expect(objText([stroke], 10, 10, 'ground', (p) => (p.x % 2 === 0 ? null : [p.x, 0, 0]))).toBeNull();
  });
});

describe('the hand-drawn line editor', () => {
  const stored = [{ id: 'a', line: [P(0.1, 0.1), P(0.5, 0.5)] as [ReturnType<typeof P>, ReturnType<typeof P>] }];
  test.each([
    { name: 'a click without movement adds nothing', drag: { id: 'n', moved: false, line: [P(0.2, 0.2), P(0.6, 0.2)], isNew: true }, want: null },
    { name: 'a drag of 0.001 adds nothing', drag: { id: 'n', moved: true, line: [P(0.2, 0.2), P(0.2006, 0.2008)], isNew: true }, want: null },
    {
      name: 'a new line is appended with its direction',
      drag: { id: 'n', moved: true, line: [P(0.2, 0.2), P(0.6, 0.2)], isNew: true, direction: 2 as const },
      want: [...stored, { id: 'n', line: [P(0.2, 0.2), P(0.6, 0.2)], direction: 2 }],
    },
    {
      name: 'an edited line is replaced in place',
      drag: { id: 'a', moved: true, line: [P(0.1, 0.1), P(0.9, 0.9)], isNew: false },
      want: [{ id: 'a', line: [P(0.1, 0.1), P(0.9, 0.9)] }],
    },
    { name: 'an edit shorter than 0.002 keeps the old ends', drag: { id: 'a', moved: true, line: [P(0.1, 0.1), P(0.1, 0.1)], isNew: false }, want: null },
  ])('$name', ({ drag, want }) => expect(finishDrag(stored, drag as GuideDrag)).toEqual(want));

  test('the undo stack keeps the 30 latest lists', () => {
    let stack: CustomGuide[][] = [];
    const lists = Array.from({ length: 31 }, (_, i) => [{ id: `g${i}`, line: [P(0, 0), P(1, 1)] as [ReturnType<typeof P>, ReturnType<typeof P>] }]);
    for (const l of lists) stack = pushUndo(stack, l);
    expect(stack).toHaveLength(30);
    expect(stack[0]).toBe(lists[1]);
    expect(stack[29]).toBe(lists[30]);
  });
});

describe('perspective marking', () => {
  const start: Marking = { remaining: 2, points: [], message: '' };
  const run = (clicks: { x: number; y: number }[]) => {
    let m = start;
    const sets: PerspectiveSet[] = [];
    for (const p of clicks) {
      const step = markPoint(m, p, 1000, 500);
      m = step.marking;
      if (step.set) sets.push(step.set);
    }
    return { m, sets };
  };

  test('two edges meeting at (500, 100) close a set with that vanishing point', () => {
    const { m, sets } = run([
      { x: 100, y: 400 },
      { x: 300, y: 250 },
      { x: 900, y: 400 },
      { x: 700, y: 250 },
    ]);
    expect(m).toEqual({ remaining: 1, points: [], message: '' });
    expect(sets).toHaveLength(1);
    expect(sets[0].vanishing.x).toBeCloseTo(500, 6);
    expect(sets[0].vanishing.y).toBeCloseTo(100, 6);
  });

  test.each([
    // 3 px from the first end of a 1000 px picture: under 0.4 % of it.
    { name: 'an end too close to its start is refused', clicks: [{ x: 100, y: 100 }, { x: 103, y: 100 }], points: 1, message: MARK_TOO_CLOSE },
    // 5 px away is far enough.
    { name: 'an end 5 px away is taken', clicks: [{ x: 100, y: 100 }, { x: 105, y: 100 }], points: 2, message: '' },
    {
      name: 'two parallel edges start the set again',
      clicks: [{ x: 100, y: 100 }, { x: 400, y: 100 }, { x: 100, y: 300 }, { x: 400, y: 300 }],
      points: 0,
      message: MARK_PARALLEL,
    },
  ])('$name', ({ clicks, points, message }) => {
    const { m, sets } = run(clicks);
    expect(sets).toEqual([]);
    expect(m.remaining).toBe(2);
    expect(m.points).toHaveLength(points);
    expect(m.message).toBe(message);
  });
});
