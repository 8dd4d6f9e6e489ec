// @vitest-environment happy-dom
import { act } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { readPreferences, writePreferences } from '../../lib/settings';
import { PreferencesModal } from './PreferencesModal';
import '../../test/render';

const active = () => document.querySelector('.scroll-behavior-card.is-active .scroll-behavior-card__label')?.textContent ?? null;
const card = (label: string) =>
  [...document.querySelectorAll('.scroll-behavior-card')].find((b) => b.textContent?.includes(label)) as HTMLButtonElement;

const roots: Root[] = [];
const newRoot = () => {
  const container = document.body.appendChild(document.createElement('div'));
  const root = createRoot(container);
  roots.push(root);
  return { root, container };
};
beforeEach(() => localStorage.clear());
afterEach(() => {
  for (const r of roots.splice(0)) act(() => r.unmount());
  document.body.innerHTML = '';
});

test.each([
  { stored: null, shows: '缩放图片' },
  { stored: 'scroll', shows: '垂直滚动' },
])('an unsaved choice closed by Escape is gone on the next opening, from its first paint (stored $stored)', ({ stored, shows }) => {
  if (stored !== null) writePreferences({ scrollBehavior: stored as 'scroll' });
  const onClose = vi.fn();
  const { root, container } = newRoot();
  act(() => root.render(<PreferencesModal open onClose={onClose} />));
  expect(active()).toBe(shows);
  act(() => card('左右翻页').click());
  expect(active()).toBe('左右翻页');

  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  });
  expect(onClose).toHaveBeenCalledTimes(1);
  act(() => root.render(<PreferencesModal open={false} onClose={onClose} />));
  expect(container.innerHTML).toBe('');

  // The first commit of the reopened dialog, before any effect has run.
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  try {
    flushSync(() => root.render(<PreferencesModal open onClose={onClose} />));
    expect(active()).toBe(shows);
  } finally {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  }
  expect(readPreferences().scrollBehavior).toBe(stored ?? 'zoom');
});

test('saving stores the choice and tells the open viewers', () => {
  const heard: unknown[] = [];
  const listener = (e: Event) => heard.push((e as CustomEvent).detail);
  window.addEventListener('kavix:preferences-changed', listener);
  const onClose = vi.fn();
  const { root } = newRoot();
  act(() => root.render(<PreferencesModal open onClose={onClose} />));
  act(() => card('左右翻页').click());
  act(() => [...document.querySelectorAll('button')].find((b) => b.textContent === '保存设置')!.click());
  window.removeEventListener('kavix:preferences-changed', listener);
  expect(readPreferences().scrollBehavior).toBe('paging');
  expect(heard).toEqual([{ scrollBehavior: 'paging' }]);
  expect(onClose).toHaveBeenCalledTimes(1);
});
