// The real program's page processes and media requests, seen from outside:
// which web process shows a window, its resident memory, and the requests
// the program logged (KAVIX_MEDIA_LOG); and the keys and clicks tests make.
import fs from 'node:fs';
import { descendants } from './processes.mjs';
import { waitFor } from './webdriver.mjs';

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The web processes of the program, oldest first.
export function pageProcesses(programPid) {
  return descendants(programPid)
    .filter((pid) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/exe`).endsWith('WebKitWebProcess');
      } catch {
        return false;
      }
    })
    .sort((a, b) => a - b);
}

// The one web process that was not there before: the page of a window just
// made. `known` lists the processes before.
export function newPageProcess(programPid, known, what) {
  return waitFor(`the page process of ${what}`, () => {
    const fresh = pageProcesses(programPid).filter((p) => !known.includes(p));
    return fresh.length === 1 ? fresh[0] : null;
  });
}

// Resident memory in MiB, null once the process is gone.
export function residentMiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
    return m ? Number(m[1]) / 1024 : null;
  } catch {
    return null;
  }
}

// How often each media path was asked for since `from` (an offset into the
// session's log), by the window labelled `window`.
export function mediaRequests(s, from, window) {
  const counts = {};
  for (const m of s.log.text.slice(from).matchAll(/^\[kavix\] media request (\S+) (\S*)$/gm)) {
    if (window !== undefined && m[2] !== window) continue;
    counts[m[1]] = (counts[m[1]] ?? 0) + 1;
  }
  return counts;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Presses `key` (a WebDriver key value) in the focused window.
export async function press(s, key) {
  await s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
  await s.cmd('DELETE', '/actions');
}

// Real presses. The engine joins two presses into a double click when they
// come within the display's double-click time (long in the tests: see
// DOUBLE_CLICK_MS) and within a few pixels of each other: each press sequence
// here lands 8 px away from the one before it, so two clicks a test makes
// apart stay two single clicks however quickly they follow each other.
const PRESS_OFFSETS = [
  [0, 0],
  [8, 8],
  [-8, -8],
];
const pressesMade = new WeakMap(); // session -> press sequences so far

// The pointer move that starts the next press sequence on element `el` (an
// element reference's id).
export function moveToPress(s, el) {
  const n = (pressesMade.get(s) ?? 0) + 1;
  pressesMade.set(s, n);
  const [x, y] = PRESS_OFFSETS[n % PRESS_OFFSETS.length];
  return { type: 'pointerMove', origin: { [ELEMENT]: el }, x, y };
}

// Runs `actions` of the mouse and lets its buttons go.
export async function mouse(s, actions) {
  await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await s.cmd('DELETE', '/actions');
}

// The element reference's id of the first element `css` picks.
export const element = async (s, css) => (await s.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
const CLICK = [
  { type: 'pointerDown', button: 0 },
  { type: 'pointerUp', button: 0 },
];

// A real click on the element `css` picks.
export async function click(s, css) {
  await mouse(s, [moveToPress(s, await element(s, css)), ...CLICK]);
}

// A real double click on the element `css` picks; `pauseMs` waits between
// its two clicks.
export async function doubleClick(s, css, pauseMs = 0) {
  const pause = pauseMs > 0 ? [{ type: 'pause', duration: pauseMs }] : [];
  await mouse(s, [moveToPress(s, await element(s, css)), ...CLICK, ...pause, ...CLICK]);
}

// Opens the viewer on a card by a real double click.
export async function openViewer(s, css) {
  await doubleClick(s, css);
  await waitFor('the viewer', () => s.execute(`return !!document.querySelector('.viewer');`));
}
