// The page's look in the real program: the values the engine computes from
// the stylesheets for the themes, dialogs, menus, the viewer and the
// single-item windows, read state by state.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { makeLibrary } from './lib/library.mjs';
import { openViewer, press } from './lib/pages.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const BACKDROP = 'rgba(0, 0, 0, 0.55)';
const SIGNAL = 'rgb(163, 230, 53)';
const DANGER = 'rgb(255, 69, 58)';

// Reads [selector, what] pairs: a CSS property, "rect.<side or size>", or
// "src" (the path of an image's current source). "a::backdrop" reads the
// pseudo-element of the element "a".
const readAll = `return arguments[0].map(([selector, what]) => {
    const [css, pseudo] = selector.split(/(?=::)/);
    const el = document.querySelector(css);
    if (!el) return 'no element';
    if (what.startsWith('rect.')) return Math.round(el.getBoundingClientRect()[what.slice(5)]);
    if (what === 'src') return new URL(el.currentSrc).pathname;
    return getComputedStyle(el, pseudo ?? null).getPropertyValue(what);
  });`;

// `rows` are [selector, what, wanted]; wanted is a text, or a [low, high]
// range of numbers (px values included). Every row that does not hold
// is reported at once.
async function expectLook(s, state, rows) {
  const got = await s.execute(readAll, rows.map(([sel, what]) => [sel, what]));
  const holds = (want, value) => {
    if (Array.isArray(want)) return parseFloat(value) >= want[0] && parseFloat(value) <= want[1];
    return value === want;
  };
  const wrong = rows.flatMap(([sel, what, want], i) => (holds(want, got[i]) ? [] : [`${sel} ${what}: ${got[i]} (wanted ${want})`]));
  assert.deepEqual(wrong, [], state);
}

const page = {
  clickButton: `const [scope, label] = arguments;
    const el = [...document.querySelectorAll(scope + ' button')].find((b) => !b.disabled && (b.getAttribute('aria-label') === label || b.title === label || b.textContent.trim() === label));
    if (!el) return false;
    el.click();
    return true;`,
  shown: `return !!document.querySelector(arguments[0]);`,
  escape: `(document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));`,
  // A layer that the page shows only for moments (the viewer's loading line,
  // its toast, the window-state screen), built from the page's own class
  // names inside `parent`, so the page's stylesheet decides its look.
  probe: `const [parent, html] = arguments;
    const box = document.createElement('div');
    box.dataset.probe = '';
    box.style.display = 'contents';
    box.innerHTML = html;
    document.querySelector(parent).append(box);
    return true;`,
  dropProbes: `document.querySelectorAll('[data-probe]').forEach((e) => e.remove());`,
};

const shown = (s, selector) => waitFor(selector, () => s.execute(page.shown, selector));
const gone = (s, selector) => waitFor(`${selector} to go`, async () => !(await s.execute(page.shown, selector)));

async function tool(s, label) {
  // Pressed once, as soon as the button is there.
  await waitFor('the tools button', () => s.execute(page.clickButton, '.sidebar', '库工具'));
  await shown(s, '.sidebar-tools-menu');
  await waitFor(label, () => s.execute(page.clickButton, '.sidebar-tools-menu', label));
}

describe('the welcome screen', () => {
  let s;
  before(async () => {
    s = await startSession();
    await shown(s, '.empty-state__mark');
  });
  after(() => s?.close());

  test('shows the light square on the dark page and the dark square on the light page', async () => {
    const mark = (theme, file) => [
      ['.app', 'background-color', theme === 'dark' ? 'rgb(8, 8, 8)' : 'rgb(250, 250, 250)'],
      ['.empty-state__mark', 'src', file],
    ];
    await expectLook(s, 'dark', mark('dark', '/brand/kavix-mark-inverse.svg'));
    assert.ok(await s.execute(page.clickButton, '.sidebar', '切换到浅色'));
    await waitFor('the light theme', () => s.execute(`return document.querySelector('.app').dataset.theme === 'light';`));
    await expectLook(s, 'light', mark('light', '/brand/kavix-mark.svg'));
    assert.ok(await s.execute(page.clickButton, '.sidebar', '切换到深色'));
  });
});

describe('dialogs, menus and the viewer of the workspace', () => {
  let s;
  before(async () => {
    const root = makeLibrary({ name: '外观.library', count: 4 });
    s = await startSession({ args: ['--library', root] });
    await waitFor('the cards', () => s.execute(`return document.querySelectorAll('.item-card').length === 4;`));
  });
  after(() => s?.close());

  // [state, how to reach it, rows of expectLook, how to leave it].
  const states = [
    [
      'the item menu',
      async () => {
        const open = `const c = document.querySelector('.item-card'); const r = c.getBoundingClientRect();
          c.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 20 }));`;
        await s.execute(open);
        await shown(s, '.asset-context-menu');
      },
      [['.asset-context-menu', 'z-index', '60']],
      async () => {
        await s.execute(page.escape);
        await gone(s, '.asset-context-menu');
      },
    ],
    [
      "a folder's tools menu, above the toasts",
      async () => {
        await waitFor('the folder trigger', () => s.execute(page.clickButton, '.sidebar', '客户项目的文件夹操作'));
        await shown(s, '.folder-tools');
      },
      [
        ['.folder-tools', 'z-index', '90'],
        ['.folder-tools', 'box-shadow', 'none'],
      ],
      async () => {
        await s.execute(page.escape);
        await gone(s, '.folder-tools');
      },
    ],
    [
      'the plug-in manager',
      async () => {
        await tool(s, '插件管理');
        await shown(s, '.plugin-manager');
      },
      [
        ['.modal-backdrop:has(> .plugin-manager)', 'z-index', '60'],
        ['.modal-backdrop:has(> .plugin-manager)', 'background-color', BACKDROP],
        ['.plugin-manager', 'box-shadow', 'none'],
      ],
      async () => {
        assert.ok(await s.execute(page.clickButton, '.plugin-manager', '关闭'));
        await gone(s, '.plugin-manager');
      },
    ],
    [
      'the capture panel, online',
      async () => {
        await tool(s, '浏览器采集');
        await waitFor('the online status', () => s.execute(`return document.querySelector('[data-testid="capture-status"]')?.innerText.includes('可自动连接');`));
      },
      [
        ['.capture-panel', 'box-shadow', 'none'],
        ['.modal-backdrop:has(> .capture-panel)', 'z-index', '60'],
        ['.modal-backdrop:has(> .capture-panel)', 'background-color', BACKDROP],
        ['.capture-dot.online', 'background-color', SIGNAL],
      ],
      async () => {
        assert.ok(await s.execute(page.clickButton, '.capture-panel', '关闭'));
        await gone(s, '.capture-panel');
      },
    ],
    [
      'the preferences dialog',
      async () => {
        await tool(s, '偏好设置');
        await shown(s, '.preferences-modal');
      },
      [
        ['.preferences-backdrop', 'z-index', '80'],
        ['.preferences-backdrop', 'background-color', BACKDROP],
        ['.preferences-modal', 'box-shadow', 'none'],
      ],
      async () => {
        await s.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
        await gone(s, '.preferences-modal');
      },
    ],
    [
      'the rename dialog',
      async () => {
        await s.execute(`document.querySelector('.item-card').click();`);
        await s.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F2', bubbles: true, cancelable: true }));`);
        await shown(s, '.asset-action-dialog[open]');
      },
      [['.asset-action-dialog::backdrop', 'background-color', BACKDROP]],
      async () => {
        await s.execute(`document.querySelector('.asset-action-dialog').close();`);
        await gone(s, '.asset-action-dialog[open]');
      },
    ],
  ];
  for (const [state, enter, rows, leave] of states) {
    test(state, async () => {
      await enter();
      try {
        await expectLook(s, state, rows);
      } finally {
        await leave();
      }
    });
  }

  test('the viewer: its layers, its information column and its image-generation panel', async () => {
    await openViewer(s, '.item-card');
    await shown(s, '.viewer-info-panel');
    await s.execute(page.probe, '.viewer', '<div class="viewer-progress"></div>');
    await s.execute(page.probe, '.viewer-toasts', '<div class="viewer-toast">probe</div>');
    // The window is 1440 px wide.
    await expectLook(s, 'the viewer', [
      ['.viewer-topbar', 'z-index', '10'],
      ['.viewer-info-column', 'rect.width', [320, 380]],
      ['.viewer-info-column', 'transition-duration', '0.28s'],
      ['.viewer-info-column', 'transition-property', 'width'],
      ['.viewer-progress', 'z-index', '20'],
      ['.viewer-progress', 'animation-duration', '1.1s'],
      ['.viewer-toasts', 'z-index', '20'],
      ['.viewer-toast', 'animation-duration', '0.16s'],
    ]);
    await s.execute(page.dropProbes);

    await s.execute(`const r = document.querySelector('.viewer-stage').getBoundingClientRect();
      document.querySelector('.viewer-stage').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 80 }));`);
    await shown(s, '.viewer-context-menu');
    await expectLook(s, 'the viewer menu', [['.viewer-context-menu', 'z-index', '60']]);
    await s.execute(page.escape);
    await gone(s, '.viewer-context-menu');

    // A generator that fails: the ready badge and the error line.
    await s.execute(`window.corvelDesk.imageGen.register({ id: 'look', name: '外观', version: '1', generate() { throw new Error('生成失败'); } });`);
    await shown(s, '.image-gen__badge.is-ready');
    await s.execute(`const t = document.querySelector('.image-gen textarea');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, '山');
      t.dispatchEvent(new Event('input', { bubbles: true }));`);
    await waitFor('the generate button', () => s.execute(page.clickButton, '.image-gen', '生成图像'));
    await shown(s, '.image-gen__error');
    await expectLook(s, 'the image-generation panel', [
      ['.image-gen__badge.is-ready', 'border-top-color', SIGNAL],
      ['.image-gen__error', 'color', DANGER],
    ]);

    // Collapsed: the panel goes once its column has slid shut.
    await press(s, 'i');
    await gone(s, '.viewer-info-panel');
    await expectLook(s, 'the collapsed column', [['.viewer-info-column', 'rect.width', [0, 0]]]);
  });
});

describe('the single-item windows', () => {
  let s;
  let root;
  let id;
  before(async () => {
    root = makeLibrary({ name: '窗口.library', count: 2 });
    s = await startSession({ args: ['--library', root] });
    await waitFor('the cards', () => s.execute(`return document.querySelectorAll('.item-card').length === 2;`));
    id = await s.execute(`return document.querySelector('.item-card').dataset.id;`);
    const main = (await s.windowHandles())[0];
    assert.deepEqual(await s.invoke('open_preview_window', { id, library: root }), { ok: null });
    const other = await waitFor('the preview window', async () => (await s.windowHandles()).find((h) => h !== main));
    await s.switchTo(other);
    await shown(s, '.viewer-info-panel');
  });
  after(() => s?.close());

  const resize = async (width) => {
    await s.cmd('POST', '/window/rect', { width, height: 800 });
    await waitFor(`a window ${width} px wide`, () => s.execute(`return window.innerWidth === arguments[0];`, width));
    // The column's width slides to the new window's rule.
    await waitFor('the column at rest', () => s.execute(`return document.querySelector('.viewer-info-column').getAnimations().length === 0;`));
  };

  // [window width, rows]: the information column beside the image, then,
  // in the narrowest window, over it.
  const widths = [
    [
      1400,
      [
        ['.viewer-info-column', 'rect.width', [320, 380]],
        ['.viewer-info-column', 'position', 'static'],
        ['.viewer-one-to-one', 'display', 'grid'],
      ],
    ],
    [
      1100,
      [
        ['.viewer-info-column', 'rect.width', [300, 340]],
        ['.viewer-info-column', 'position', 'static'],
      ],
    ],
    [
      900,
      [
        ['.viewer-info-column', 'position', 'absolute'],
        ['.viewer-info-column', 'z-index', '15'],
        ['.viewer-info-column', 'rect.right', [900, 900]],
        ['.viewer-info-column', 'rect.width', [300, 380]],
        ['.viewer-main', 'rect.width', [900, 900]],
        ['.viewer-one-to-one', 'display', 'none'],
      ],
    ],
  ];
  for (const [width, rows] of widths) {
    test(`a window ${width} px wide`, async () => {
      await resize(width);
      await expectLook(s, `${width} px`, rows);
    });
  }

  test('in the narrowest window the collapsed column slides out to the right', async () => {
    await resize(900);
    await press(s, 'i');
    await gone(s, '.viewer-info-panel');
    await expectLook(s, 'collapsed at 900 px', [
      ['.viewer-info-column', 'rect.left', [900, 900]],
      ['.viewer-main', 'rect.width', [900, 900]],
    ]);
    await press(s, 'i');
    await shown(s, '.viewer-info-panel');
  });

  test("the loading screen's ring turns beside its text", async () => {
    await s.execute(
      page.probe,
      'body',
      '<div class="app preview-window-state" data-theme="dark"><div class="preview-window-state__status"><span class="boot-spinner"></span><p>正在打开预览…</p></div></div>',
    );
    await expectLook(s, 'the window-state screen', [
      ['[data-probe] .preview-window-state', 'row-gap', '12px'],
      ['[data-probe] .preview-window-state__status', 'flex-direction', 'row'],
      ['[data-probe] .preview-window-state__status', 'display', 'flex'],
      ['[data-probe] .boot-spinner', 'width', '15px'],
      ['[data-probe] .boot-spinner', 'border-top-width', '2px'],
      ['[data-probe] .boot-spinner', 'border-top-color', 'rgb(242, 242, 242)'],
      ['[data-probe] .boot-spinner', 'border-right-color', 'rgba(255, 255, 255, 0.12)'],
      ['[data-probe] .boot-spinner', 'animation-name', 'spin'],
      ['[data-probe] .boot-spinner', 'animation-duration', '0.8s'],
      ['[data-probe] .boot-spinner', 'animation-iteration-count', 'infinite'],
    ]);
    await s.execute(page.dropProbes);
  });
});
