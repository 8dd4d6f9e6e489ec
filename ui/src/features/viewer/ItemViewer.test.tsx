// @vitest-environment happy-dom
import { useEffect } from 'react';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { fire, mount, settle, type Mounted } from '../../test/render';
import type { ItemListEntry } from '../../lib/types';
import { ItemViewer, type ItemViewerProps } from './ItemViewer';
import type { ViewerGifProps, ViewerGuidesProps, ViewerPanels } from './panels';
import { entryOf } from './viewerModel';
import { ModelViewerPanel } from '../model-view/ModelViewerPanel';

function Guides(p: ViewerGuidesProps) {
  return <div className="test-guides" data-src={p.src} />;
}

// Stands in for the player: its canvas reports ready once, as the real one does.
function Gif(p: ViewerGifProps) {
  useEffect(() => p.onReady({ width: 120, height: 80, frameCount: 3 }), []); // eslint-disable-line react-hooks/exhaustive-deps
  return <canvas ref={p.canvasRef} className="viewer-image is-loaded test-gif" style={p.style} />;
}

const panels: ViewerPanels = { Guides, GifPlayer: Gif };

function itemOf(meta: Record<string, unknown>): ItemListEntry {
  return entryOf({ id: 'A1', name: 'photo', ext: 'jpg', width: 640, height: 480, size: 1000, lastModified: 5, ...meta });
}

export function viewerProps(meta: Record<string, unknown> = {}, over: Partial<ItemViewerProps> = {}): ItemViewerProps {
  const entry = itemOf(meta);
  return {
    item: { meta: { ...entry }, filePath: '/lib/images/A1.info/photo.jpg', infoDir: '/lib/images/A1.info', fileName: 'photo.jpg' },
    items: [entry],
    folderNames: new Map(),
    thumbBase: 'kavix-media://thumb',
    libraryRoot: '/lib',
    loading: false,
    writing: false,
    onClose: () => undefined,
    onNavigate: () => undefined,
    onPatch: async () => true,
    panels,
    ...over,
  };
}

let view: Mounted | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const layers = (root: HTMLElement) => {
  const canvas = root.querySelector('.viewer-canvas');
  if (!canvas) throw new Error('no stage canvas');
  return {
    stage: canvas.querySelectorAll(':scope > img.viewer-image:not(.viewer-image--original), :scope > canvas.test-gif').length,
    guides: canvas.querySelectorAll(':scope > .test-guides').length,
  };
};

describe('the stage', () => {
  test.each([
    { name: 'a still image', meta: {} },
    { name: 'a GIF', meta: { ext: 'gif', name: 'anim' } },
  ])('$name: one stage layer and one guides overlay, however often it renders', async ({ meta }) => {
    view = mount(<ItemViewer {...viewerProps(meta)} />);
    const img = view.container.querySelector('.viewer-canvas > img.viewer-image');
    if (img) fire(img, 'load');
    await settle();
    for (let i = 0; i < 5; i++) {
      // Fresh objects each time, as a parent's render hands them.
      view.render(<ItemViewer {...viewerProps(meta)} />);
      await settle();
    }
    expect(layers(view.container)).toEqual({ stage: 1, guides: 1 });
  });
});

// The stage measures 1000 × 800; an image reports the natural size it is given.
const STAGE = { width: 1000, height: 800 };
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const r = this.classList.contains('viewer-stage') ? STAGE : { width: 0, height: 0 };
    return { x: 0, y: 0, left: 0, top: 0, right: r.width, bottom: r.height, ...r, toJSON: () => r } as DOMRect;
  });
});

function loadStage(root: HTMLElement, width: number, height: number) {
  const img = root.querySelector('.viewer-canvas > img.viewer-image') as HTMLImageElement;
  Object.defineProperty(img, 'naturalWidth', { value: width, configurable: true });
  Object.defineProperty(img, 'naturalHeight', { value: height, configurable: true });
  fire(img, 'load');
}

const press = (key: string, init: KeyboardEventInit = {}) =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  });

const pose = (root: HTMLElement) => (root.querySelector('.viewer-canvas') as HTMLElement).style.getPropertyValue('--viewer-pose');

// Lets the zoom spring run its frames out.
async function animationsDone() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 700));
  });
}

function openMenu(root: HTMLElement) {
  act(() => {
    root.querySelector('.viewer-stage')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 50 }));
  });
  return (label: string) => {
    const b = [...root.querySelectorAll('.viewer-context-menu button')].find((x) => x.textContent?.includes(label)) as HTMLButtonElement | undefined;
    if (!b) throw new Error(`no menu entry ${label}`);
    act(() => b.click());
  };
}

describe('rotation', () => {
  test.each([
    // Fit never enlarges: a small picture's fit is 100 % in either orientation.
    { name: 'a small picture zoomed to 400 % and panned', width: 400, height: 300, keys: ['+', '+'], fit: 1 },
    // A wide picture fits at 50 %, turned upright at 40 %.
    { name: 'a wide picture at 100 % and panned', width: 2000, height: 1000, keys: ['0'], fit: 0.4 },
  ])('$name: rotating fits it and brings it back to the centre', async ({ width, height, keys, fit }) => {
    view = mount(<ItemViewer {...viewerProps({ width, height })} />);
    loadStage(view.container, width, height);
    await settle();
    for (const k of keys) press(k);
    await animationsDone();
    press('ArrowUp');
    press('ArrowUp');
    expect(pose(view.container)).not.toBe(`translate3d(0px, 0px, 0) scale(${fit})`);
    press('R', { shiftKey: true });
    await animationsDone();
    expect(pose(view.container)).toBe(`translate3d(0px, 0px, 0) scale(${fit})`);
  });
});

describe('copying', () => {
  let clip: { writeText: ReturnType<typeof vi.fn> };
  beforeEach(() => {
    clip = { writeText: vi.fn(async () => undefined) };
    Object.defineProperty(navigator, 'clipboard', { value: clip, configurable: true });
  });

  test('"复制链接" copies the URL as the item stores it', async () => {
    const stored = 'https://Example.COM/a%20b?x=1';
    view = mount(<ItemViewer {...viewerProps({ url: stored })} />);
    openMenu(view.container)('复制链接');
    await settle();
    expect(clip.writeText).toHaveBeenCalledWith(stored);
  });

  test('"复制图片" reads the full URL, also where the stage shows the converted raster', async () => {
    const read: string[] = [];
    vi.spyOn(HTMLImageElement.prototype, 'decode').mockImplementation(function (this: HTMLImageElement) {
      read.push(this.src);
      return Promise.reject(new Error('no decoder here'));
    });
    view = mount(<ItemViewer {...viewerProps({ ext: 'tif', name: 'scan' })} />);
    expect((view.container.querySelector('.viewer-canvas > img.viewer-image') as HTMLImageElement).src).toContain('/raster/A1');
    openMenu(view.container)('复制图片');
    await settle();
    expect(read).toEqual(['kavix-media://thumb/full/A1?library=%2Flib']);
    expect(view.container.querySelector('.viewer-toast.is-error')?.textContent).toBe('图片读取失败');
  });
});

test('a 3D model shows its extension while it loads', () => {
  vi.spyOn(globalThis, 'fetch').mockReturnValue(new Promise(() => undefined));
  view = mount(<ItemViewer {...viewerProps({ ext: 'glb', name: 'chair' }, { panels: { Model: ModelViewerPanel } })} />);
  expect(view.container.querySelector('.model-preview__loading .media-placeholder__format')?.textContent).toBe('GLB');
});

describe('sources', () => {
  const stageSrc = (root: HTMLElement) => (root.querySelector('.viewer-canvas > img.viewer-image:not(.viewer-image--original)') as HTMLImageElement | null)?.getAttribute('src') ?? null;
  const url = (kind: string) => `kavix-media://thumb/${kind}/A1?library=%2Flib`;

  test('a failing preview, full file and raster go one after another to the failure card', () => {
    view = mount(<ItemViewer {...viewerProps({ width: 6000, height: 4000, size: 5_000_000 })} />);
    const seen = [stageSrc(view.container)];
    for (let i = 0; i < 3; i++) {
      fire(view.container.querySelector('.viewer-canvas > img.viewer-image')!, 'error');
      seen.push(stageSrc(view.container));
    }
    expect(seen).toEqual([`${url('preview')}&v=5`, url('full'), url('raster'), null]);
    expect(view.container.querySelector('.viewer-fail button')?.textContent).toBe('在外部应用打开');
  });

  test('the preview is upgraded to the full file once the zoom needs more pixels than it has', async () => {
    view = mount(<ItemViewer {...viewerProps({ width: 6000, height: 4000, size: 5_000_000 })} />);
    loadStage(view.container, 1600, 1067);
    await settle();
    // Fitted (about 17 %), the preview's 1600 pixels are enough.
    await act(async () => {
      await new Promise((r) => setTimeout(r, 700));
    });
    expect(view.container.querySelector('.viewer-image--original')).toBeNull();
    press('0');
    await animationsDone();
    const overlay = view.container.querySelector('.viewer-image--original') as HTMLImageElement;
    expect(overlay?.getAttribute('src')).toBe(url('full'));
    expect(stageSrc(view.container)).toBe(`${url('preview')}&v=5`);
  });
});

describe('paging', () => {
  const two = () => {
    const a = itemOf({});
    const b = itemOf({ id: 'B2', name: 'next' });
    return [a, b];
  };

  test('a quick right drag to the right pages on and the context menu it brought stays shut', () => {
    const onNavigate = vi.fn();
    view = mount(<ItemViewer {...viewerProps({}, { items: two(), onNavigate })} />);
    const stage = view.container.querySelector('.viewer-stage') as HTMLElement;
    (stage as unknown as { setPointerCapture(id: number): void }).setPointerCapture = () => undefined;
    const pointer = (type: string, x: number) =>
      act(() => {
        stage.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, button: 2, pointerId: 7, clientX: x, clientY: 300 }));
      });
    pointer('pointerdown', 400);
    act(() => {
      stage.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 400, clientY: 300 }));
    });
    pointer('pointermove', 470);
    pointer('pointerup', 480);
    expect(onNavigate).toHaveBeenCalledWith('B2');
    expect(view.container.querySelector('.viewer-context-menu')).toBeNull();
  });

  test('with the wheel set to paging, a burst of wheel steps turns one page', async () => {
    localStorage.setItem('kavix.preferences', JSON.stringify({ scrollBehavior: 'paging' }));
    const onNavigate = vi.fn();
    view = mount(<ItemViewer {...viewerProps({}, { items: two(), onNavigate })} />);
    const stage = view.container.querySelector('.viewer-stage') as HTMLElement;
    act(() => {
      for (let i = 0; i < 3; i++) stage.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 40 }));
    });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 120));
    });
    localStorage.clear();
    expect(onNavigate.mock.calls).toEqual([['B2']]);
  });
});

describe('pan inertia', () => {
  // A quick left drag on a picture at 100 %, released while still moving.
  async function flick(root: HTMLElement) {
    const stage = root.querySelector('.viewer-stage') as HTMLElement;
    (stage as unknown as { setPointerCapture(id: number): void }).setPointerCapture = () => undefined;
    const pointer = (type: string, x: number) =>
      act(() => {
        stage.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, pointerId: 3, clientX: x, clientY: 300 }));
      });
    pointer('pointerdown', 500);
    for (const x of [490, 470, 450, 430]) {
      await act(async () => {
        await new Promise((r) => setTimeout(r, 10));
      });
      pointer('pointermove', x);
    }
    pointer('pointerup', 430);
  }
  const offsetX = (root: HTMLElement) => Number(/translate3d\((-?[\d.]+)px/.exec(pose(root))![1]);

  // Square, so a quarter turn changes neither its bounds nor its fit (50 %).
  test('the picture glides on after the release, and a rotation stops it where the fit puts it', async () => {
    view = mount(<ItemViewer {...viewerProps({ width: 1600, height: 1600 })} />);
    loadStage(view.container, 1600, 1600);
    await settle();
    press('0');
    await animationsDone();
    await flick(view.container);
    const released = offsetX(view.container);
    expect(released).toBeCloseTo(-70, 0);
    await animationsDone();
    const glided = offsetX(view.container);
    expect(glided).toBeLessThan(released - 5);

    await flick(view.container);
    press('R', { shiftKey: true });
    await animationsDone();
    expect(pose(view.container)).toBe('translate3d(0px, 0px, 0) scale(0.5)');
  });
});

describe('the information column', () => {
  const panel = (root: HTMLElement) => root.querySelector('.viewer-info-column .viewer-info-panel');
  const column = (root: HTMLElement) => root.querySelector('.viewer-info-column') as HTMLElement;
  const collapsed = (root: HTMLElement) => root.querySelector('.viewer')!.classList.contains('is-inspector-collapsed');
  let sheet: HTMLStyleElement | null = null;
  afterEach(() => {
    sheet?.remove();
    sheet = null;
  });

  // [case, the column's slide duration (none: no slide), whether the panel
  // waits for the slide's end before it goes].
  test.each([
    ['a column that slides', '0.28s', true],
    ['a column that does not slide', null, false],
  ])('%s: hiding collapses it and the panel goes with the slide', (_name, slide, waits) => {
    if (slide !== null) {
      sheet = document.createElement('style');
      sheet.textContent = `.viewer-info-column { transition-duration: ${slide}; }`;
      document.head.appendChild(sheet);
    }
    view = mount(<ItemViewer {...viewerProps()} />);
    const root = view.container;
    expect(panel(root)).not.toBeNull();
    press('i');
    expect(collapsed(root)).toBe(true);
    expect(panel(root) !== null).toBe(waits);
    // A slide of a child does not count, the column's own does.
    fire(root.querySelector('.viewer-info-panel__header') ?? column(root), 'transitionend', { bubbles: true });
    expect(panel(root) !== null).toBe(waits);
    fire(column(root), 'transitionend', { bubbles: true });
    expect(panel(root)).toBeNull();
    // Shown again: the column opens with its panel at once.
    press('i');
    expect(collapsed(root)).toBe(false);
    expect(panel(root)).not.toBeNull();
  });
});
