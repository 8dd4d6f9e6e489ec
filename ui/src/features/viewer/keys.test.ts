import { expect, test } from 'vitest';
import { viewerKeyEffect, type KeyPress, type ViewerKeyState } from './keys';

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  repeat: false,
  ...mods,
});
const state = (s: Partial<ViewerKeyState> = {}): ViewerKeyState => ({
  image: true,
  gif: false,
  fullscreen: false,
  menuOpen: false,
  typing: false,
  ...s,
});

test.each<[string, KeyPress, ViewerKeyState, unknown]>([
  ['Escape in fullscreen only leaves it', press('Escape'), state({ fullscreen: true, menuOpen: true }), { type: 'leave-fullscreen' }],
  ['Escape with the menu open closes it', press('Escape'), state({ menuOpen: true }), { type: 'close-menu' }],
  ['Escape closes the viewer', press('Escape'), state(), { type: 'close' }],
  ['Escape also while typing', press('Escape'), state({ typing: true }), { type: 'close' }],
  ['a held Escape does nothing', press('Escape', { repeat: true }), state(), null],
  ['keys are ignored while typing', press('ArrowRight'), state({ typing: true }), null],
  ['keys are ignored with the menu open', press('+'), state({ menuOpen: true }), null],
  ['ArrowLeft pages back', press('ArrowLeft'), state(), { type: 'page', step: -1 }],
  ['D pages on', press('D'), state(), { type: 'page', step: 1 }],
  ['W moves the image down', press('w'), state(), { type: 'pan', dx: 0, dy: 80 }],
  ['ArrowDown moves it up', press('ArrowDown'), state(), { type: 'pan', dx: 0, dy: -80 }],
  ['Shift+R rotates an image', press('R', { shiftKey: true }), state(), { type: 'rotate', by: 90 }],
  ['Shift+R on a video does nothing', press('R', { shiftKey: true }), state({ image: false }), null],
  ['Shift+V flips vertically', press('V', { shiftKey: true }), state(), { type: 'flip', axis: 'y' }],
  ['Ctrl+Alt+8 toggles the navigator', press('8', { ctrlKey: true, altKey: true }), state(), { type: 'navigator' }],
  ['Ctrl+8 fits', press('8', { ctrlKey: true }), state(), { type: 'fit' }],
  ['Meta+0 is actual size', press('0', { metaKey: true }), state(), { type: 'actual-size' }],
  ['] steps a GIF frame', press(']'), state({ gif: true }), { type: 'frame', step: 1 }],
  ['Shift+[ steps ten back', press('{', { shiftKey: true }), state({ gif: true }), { type: 'frame', step: -10 }],
  ['the bracket key by its code', press('ü', { code: 'BracketLeft' }), state({ gif: true }), { type: 'frame', step: -1 }],
  ['] without a GIF does nothing', press(']'), state(), null],
  ['= steps in', press('='), state(), { type: 'step', direction: 1 }],
  ['_ steps out', press('_'), state(), { type: 'step', direction: -1 }],
  ['0 is actual size', press('0'), state(), { type: 'actual-size' }],
  ['` fits', press('`'), state(), { type: 'fit' }],
  ['Space', press(' '), state(), { type: 'space' }],
  ['M mutes', press('M'), state(), { type: 'mute' }],
  ['I toggles the info panel', press('i'), state(), { type: 'info-panel' }],
  ['I in fullscreen does nothing', press('i'), state({ fullscreen: true }), null],
])('%s', (_name, e, s, expected) => {
  expect(viewerKeyEffect(e, s)).toEqual(expected);
});
