// @vitest-environment happy-dom
import { act, StrictMode } from 'react';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { mount, settle, type Mounted } from '../test/render';
import { STORAGE_KEYS } from '../lib/settings';
import { PreviewApp } from './preview';

const ROOT = '/lib/a.library';
const entry = { id: 'A1', name: 'photo', ext: 'jpg', width: 640, height: 480, size: 1000, lastModified: 5, tags: [], folders: [] };

// The program's side of the bridge: the commands the window asks at start.
function bridge(answers: Record<string, () => unknown>) {
  window.__KAVIX_INVOKE__ = async (cmd: string) => {
    const a = answers[cmd];
    if (!a) throw new Error(`unexpected command ${cmd}`);
    return a();
  };
}

const ANSWERS = {
  protocol_base: () => 'veduvazi://localhost',
  library_summary: () => ({ root: ROOT, folders: [] }),
  list_items: () => [entry],
  get_item: () => ({ meta: entry, filePath: `${ROOT}/images/A1.info/photo.jpg`, infoDir: `${ROOT}/images/A1.info`, fileName: 'photo.jpg' }),
};

let view: Mounted | null = null;
beforeEach(() => localStorage.clear());
afterEach(() => {
  view?.unmount();
  view = null;
  delete window.__KAVIX_INVOKE__;
  delete window.__KAVIX_PAGE_RESTARTED__;
});

const app = () => view!.container.querySelector('.app') as HTMLElement;

test('under the development double mount the window leaves its spinner and shows the item', async () => {
  bridge(ANSWERS);
  view = mount(
    <StrictMode>
      <PreviewApp bootstrap={{ id: 'A1', library: ROOT }} />
    </StrictMode>,
  );
  await settle();
  await settle();
  expect(view.container.querySelector('.preview-window-state')).toBeNull();
  expect(view.container.querySelector('.viewer-canvas img.viewer-image')?.getAttribute('src')).toBe(
    `veduvazi://localhost/full/A1?library=${encodeURIComponent(ROOT)}`,
  );
});

test('a start that fails shows the error screen with its message', async () => {
  bridge({ ...ANSWERS, get_item: () => Promise.reject('素材不存在') });
  view = mount(<PreviewApp bootstrap={{ id: 'A1', library: ROOT }} />);
  await settle();
  await settle();
  expect(app().getAttribute('role')).toBe('alert');
  expect(app().textContent).toContain('素材不存在');
});

test('the window follows a theme changed in another window', async () => {
  localStorage.setItem(STORAGE_KEYS.theme, 'light');
  bridge({ ...ANSWERS, get_item: () => Promise.reject('素材不存在') });
  view = mount(<PreviewApp bootstrap={{ id: 'A1', library: ROOT }} />);
  await settle();
  await settle();
  expect(app().dataset.theme).toBe('light');
  localStorage.setItem(STORAGE_KEYS.theme, 'dark');
  act(() => {
    window.dispatchEvent(new StorageEvent('storage', { key: STORAGE_KEYS.theme }));
  });
  expect(app().dataset.theme).toBe('dark');
});

const toasts = () =>
  [...view!.container.querySelectorAll('.viewer-toast, .toast')].map((t) => ({ className: t.className, role: t.getAttribute('role'), text: t.textContent }));

test('a window the program restarted after its page process ended says so in an information toast', async () => {
  window.__KAVIX_PAGE_RESTARTED__ = true;
  bridge(ANSWERS);
  view = mount(<PreviewApp bootstrap={{ id: 'A1', library: ROOT }} />);
  await settle();
  await settle();
  expect(toasts()).toEqual([{ className: 'viewer-toast', role: 'status', text: '页面意外退出，已重新载入' }]);
});

test('a window opened the ordinary way shows no notice', async () => {
  bridge(ANSWERS);
  view = mount(<PreviewApp bootstrap={{ id: 'A1', library: ROOT }} />);
  await settle();
  await settle();
  expect(view.container.querySelector('.viewer-canvas')).not.toBeNull();
  expect(toasts()).toEqual([]);
});

test('while the item is on its way the window shows a turning ring beside its text', async () => {
  bridge({ ...ANSWERS, list_items: () => new Promise(() => undefined) });
  view = mount(<PreviewApp bootstrap={{ id: 'A1', library: ROOT }} />);
  await settle();
  const ring = app().querySelector('.boot-spinner');
  expect(ring).not.toBeNull();
  // Beside: one row holds the ring and then the text.
  expect([...ring!.parentElement!.children].map((e) => e.textContent)).toEqual(['', '正在打开预览…']);
});
