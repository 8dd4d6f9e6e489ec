// @vitest-environment happy-dom
import { afterEach, expect, test } from 'vitest';
import { mount, type Mounted } from '../test/render';
import { WelcomeScreen } from './WelcomeScreen';

let view: Mounted | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

test('while a library opens the screen shows the shared turning ring and its text instead of the open button', () => {
  view = mount(<WelcomeScreen onOpen={() => undefined} busy theme="dark" />);
  const status = view.container.querySelector('.empty-state__loading');
  expect(status?.getAttribute('role')).toBe('status');
  const ring = status?.firstElementChild;
  expect(ring?.className.split(' ').sort()).toEqual(['boot-spinner', 'empty-state__spinner']);
  expect(ring?.getAttribute('aria-hidden')).toBe('true');
  expect(status?.textContent).toBe('正在打开素材库…');
  expect(view.container.querySelector('button')).toBeNull();
});

test('when idle the screen offers the open button and no ring', () => {
  let opened = 0;
  view = mount(<WelcomeScreen onOpen={() => (opened += 1)} busy={false} theme="light" />);
  const button = view.container.querySelector<HTMLButtonElement>('button.primary-btn');
  expect(button?.textContent).toBe('选择 .library 文件夹');
  button?.click();
  expect(opened).toBe(1);
  expect(view.container.querySelector('.empty-state__spinner')).toBeNull();
});
