// @vitest-environment happy-dom
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { useModalKeys } from './useModalKeys';

// A question that appears when an answer arrives, as the local viewer's
// duplicate question does after its collect command.
function Question({ answer }: { answer: Promise<void> }) {
  const [open, setOpen] = useState(false);
  useEffect(() => void answer.then(() => setOpen(true)), [answer]);
  useModalKeys(open, () => setOpen(false));
  return open ? <section role="dialog" /> : null;
}

const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
let actEnvironment: boolean | undefined;
// React schedules here as in the web view, effects after the paint: act
// would run them before the test could press anything.
beforeEach(() => {
  actEnvironment = env.IS_REACT_ACT_ENVIRONMENT;
  env.IS_REACT_ACT_ENVIRONMENT = false;
});
afterEach(() => {
  env.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
});

test('an Escape pressed the moment the question appears closes the question and reaches nothing behind it', async () => {
  const behind: string[] = [];
  const viewerKeys = (e: KeyboardEvent) => behind.push(e.key);
  window.addEventListener('keydown', viewerKeys);
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root = createRoot(container);
  let pressed = false;
  // Pressed right after the commit that shows the question, before anything
  // else the page has queued.
  const observer = new MutationObserver(() => {
    if (pressed || !container.querySelector('[role="dialog"]')) return;
    pressed = true;
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  });
  observer.observe(container, { childList: true, subtree: true });
  try {
    root.render(<Question answer={Promise.resolve()} />);
    const end = Date.now() + 5000;
    while (!(pressed && !container.querySelector('[role="dialog"]')) && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
    expect(pressed).toBe(true);
    expect(container.querySelector('[role="dialog"]')).toBeNull();
    expect(behind).toEqual([]);
  } finally {
    observer.disconnect();
    window.removeEventListener('keydown', viewerKeys);
    root.unmount();
    container.remove();
  }
});
