// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { mount, type Mounted } from '../../test/render';
import { CompositionGuides } from './CompositionGuides';
import { customGuidesKey } from './model';

let view: Mounted | null = null;
beforeEach(() => localStorage.clear());
afterEach(() => {
  view?.unmount();
  view = null;
});

const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label) as HTMLButtonElement;
const escape = () =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  });

test('Escape closes what the overlay has open, one thing at a time, before the viewer sees it', () => {
  // The viewer listens on the window in the bubble phase.
  const viewer = vi.fn();
  window.addEventListener('keydown', viewer);
  try {
    const onActiveChange = vi.fn();
    view = mount(
      <CompositionGuides sourceUrl="kavix-media://x/full/A" assetPath="/lib/images/A.info" name="a" width={600} height={300} fullscreen={false} active onActiveChange={onActiveChange} />,
    );
    act(() => button('构图工具').click());
    act(() => button('两点透视').click());
    expect(document.querySelector('.composition-help')?.textContent).toContain('0/4');
    act(() => button('构图工具').click());
    expect(document.querySelector('.composition-menu')).not.toBeNull();

    escape();
    expect(document.querySelector('.composition-menu')).toBeNull();
    expect(document.querySelector('.composition-help')).not.toBeNull();
    escape();
    expect(document.querySelector('.composition-help')).toBeNull();
    expect(viewer).not.toHaveBeenCalled();
    // Nothing open: the viewer has it.
    escape();
    expect(viewer).toHaveBeenCalledTimes(1);
  } finally {
    window.removeEventListener('keydown', viewer);
  }
});

// The drawing editor over a 600×300 image; the plane's screen matrix is the
// identity here, so client coordinates are image pixels.
describe('the hand-drawn guide editor', () => {
  const ASSET = '/lib/images/B.info';
  const KEY = customGuidesKey(ASSET);
  const STORED = [
    { id: 'a', line: [{ x: 0.1, y: 0.1 }, { x: 0.4, y: 0.1 }] },
    { id: 'b', line: [{ x: 0.1, y: 0.5 }, { x: 0.4, y: 0.9 }] },
  ];
  const pointer = (el: Element, type: string, x: number, y: number) =>
    act(() => {
      el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 7, button: 0 }));
    });
  const plane = () => document.querySelector('svg.composition-plane')!;
  // The hand-drawn lines as drawn, bottom to top.
  const drawnLines = () => [...document.querySelectorAll('.composition-plane__custom .composition-plane__line path')].map((p) => p.getAttribute('d'));

  // Opens drawing mode, selects line a and starts dragging its right end.
  function dragLineA() {
    localStorage.setItem(KEY, JSON.stringify(STORED));
    view = mount(<CompositionGuides sourceUrl="kavix-media://x/full/B" assetPath={ASSET} name="b" width={600} height={300} fullscreen={false} active onActiveChange={() => undefined} />);
    act(() => button('构图工具').click());
    act(() => button('绘制参考线').click());
    pointer(document.querySelector('[data-guide-id="a"]:not([data-guide-end])')!, 'pointerdown', 150, 30);
    pointer(plane(), 'pointerup', 150, 30);
    pointer(document.querySelector('[data-guide-id="a"][data-guide-end="1"]')!, 'pointerdown', 240, 30);
    pointer(plane(), 'pointermove', 300, 150);
  }

  test('the line being dragged is drawn last, at its live position, and is stored in its place on release', () => {
    dragLineA();
    expect(drawnLines()).toEqual(['M60 150 L240 270', 'M60 30 L300 150']);
    pointer(plane(), 'pointerup', 300, 150);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual([{ id: 'a', line: [{ x: 0.1, y: 0.1 }, { x: 0.5, y: 0.5 }] }, STORED[1]]);
    expect(drawnLines()).toEqual(['M60 30 L300 150', 'M60 150 L240 270']);
  });

  test.each([
    { how: '完成', end: () => act(() => button('完成').click()) },
    { how: 'Escape', end: escape },
  ])('ending drawing mode with $how drops the drag: the release stores nothing', ({ end }) => {
    dragLineA();
    end();
    expect(document.querySelector('.composition-help')).toBeNull();
    expect(drawnLines()).toEqual(['M60 30 L240 30', 'M60 150 L240 270']);
    pointer(plane(), 'pointerup', 300, 150);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual(STORED);
    expect(drawnLines()).toEqual(['M60 30 L240 30', 'M60 150 L240 270']);
  });
});
