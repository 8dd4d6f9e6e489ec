import { describe, expect, test } from 'vitest';
import { ContextMenuOnRelease, type MenuPoint } from './contextMenuOnRelease';

type Step =
  | ['press', number]
  | ['menu', MenuPoint]
  | ['release', number, boolean]
  | ['cancel'];

// Runs the events in order and collects where a menu opened.
function run(steps: Step[]): MenuPoint[] {
  const m = new ContextMenuOnRelease();
  const opened: MenuPoint[] = [];
  for (const s of steps) {
    let at: MenuPoint | null = null;
    if (s[0] === 'press') m.press({ button: s[1], pointerId: 1 });
    else if (s[0] === 'menu') at = m.contextMenu(s[1]);
    else if (s[0] === 'release') at = m.release({ button: s[1], pointerId: 1 }, s[2]);
    else m.cancel();
    if (at) opened.push(at);
  }
  return opened;
}

const P = { x: 40, y: 60 };

describe('context menu on release', () => {
  test.each<{ name: string; steps: Step[]; want: MenuPoint[] }>([
    { name: 'event on press, right click: opens on release', steps: [['press', 2], ['menu', P], ['release', 2, false]], want: [P] },
    { name: 'event on press, right drag: no menu', steps: [['press', 2], ['menu', P], ['release', 2, true]], want: [] },
    { name: 'event on press, cancelled: no menu', steps: [['press', 2], ['menu', P], ['cancel'], ['release', 2, false]], want: [] },
    { name: 'event after release, right click: opens', steps: [['press', 2], ['release', 2, false], ['menu', P]], want: [P] },
    { name: 'event after release, right drag: suppressed once', steps: [['press', 2], ['release', 2, true], ['menu', P], ['menu', P]], want: [P] },
    { name: 'menu key without a press: opens', steps: [['menu', P]], want: [P] },
    { name: 'a left press does not hold the menu back', steps: [['press', 0], ['menu', P]], want: [P] },
  ])('$name', ({ steps, want }) => expect(run(steps)).toEqual(want));
});
