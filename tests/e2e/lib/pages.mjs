// The real program's page processes and media requests, seen from outside:
// which web process shows a window, its resident memory, and the requests
// the program logged (KAVIX_MEDIA_LOG).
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

// A real double click on the element `css` picks.
export async function doubleClick(s, css) {
  const el = (await s.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
  const click = [
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ];
  await s.cmd('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', origin: { [ELEMENT]: el }, x: 0, y: 0 }, ...click, ...click],
      },
    ],
  });
  await s.cmd('DELETE', '/actions');
}

// Opens the viewer on a card by a real double click. A click that lands while
// the grid still lays out its first thumbnails can miss: it is made again.
export async function openViewer(s, css) {
  for (let attempt = 1; ; attempt++) {
    await doubleClick(s, css);
    try {
      await waitFor('the viewer', () => s.execute(`return !!document.querySelector('.viewer');`), 10_000);
      return;
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}
