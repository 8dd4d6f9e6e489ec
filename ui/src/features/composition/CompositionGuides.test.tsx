// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { mount, type Mounted } from '../../test/render';
import { CompositionGuides } from './CompositionGuides';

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
