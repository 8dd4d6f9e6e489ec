// Every test fails on a React warning or any console.error / console.warn:
// duplicate keys, unknown props and effect loops only ever show up there.
// A test that expects a message spies on the console itself and empties
// the record with `expectConsole`.
import { afterEach, beforeEach, vi } from 'vitest';

type Said = { level: 'error' | 'warn'; text: string };
let said: Said[] = [];

// React's own warnings also throw where they are raised: a duplicate key
// makes React append children without end, and a test that never returns
// would never reach the check below.
const REACT_WARNING = /Encountered two children with the same key|Maximum update depth exceeded|React does not recognize the|Each child in a list should have a unique "key"/;

const record = (level: Said['level']) => (...args: unknown[]) => {
  const text = args.map((a) => (a instanceof Error ? a.stack ?? a.message : String(a))).join(' ');
  said.push({ level, text });
  if (REACT_WARNING.test(text)) throw new Error(`React warning: ${text.slice(0, 300)}`);
};

beforeEach(() => {
  said = [];
  vi.spyOn(console, 'error').mockImplementation(record('error'));
  vi.spyOn(console, 'warn').mockImplementation(record('warn'));
});

afterEach(() => {
  const heard = said;
  said = [];
  vi.restoreAllMocks();
  if (heard.length > 0) throw new Error(`unexpected console output:\n${heard.map((s) => `console.${s.level}: ${s.text}`).join('\n')}`);
});

// Takes the messages a test meant to cause, so they do not fail it.
export function expectConsole(): Said[] {
  const heard = said;
  said = [];
  return heard;
}
