// Runs the real-program tests: every *.test.mjs in node's test runner, a few
// files at once, each on a virtual display of its own. Without a window
// manager the focus follows the pointer, and every main window opens in the
// same place: a window of another file on the same display would take the
// focus (the page closes its menus on blur) and the pointer's presses.
//
// usage: node tests/e2e/run.mjs <path of the kavix executable> [name part ...]
// Further arguments keep only the test files whose names contain one of them.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDisplay } from './lib/display.mjs';
import { killTree } from './lib/processes.mjs';

const CONCURRENCY = 4;

const here = path.dirname(fileURLToPath(import.meta.url));
const bin = path.resolve(process.argv[2] || process.env.KAVIX_BIN || '');
if (!fs.existsSync(bin)) {
  console.error(`kavix executable not found: ${bin}`);
  process.exit(2);
}

const files = fs
  .readdirSync(here)
  .filter((f) => f.endsWith('.test.mjs'))
  .filter((f) => process.argv.length <= 3 || process.argv.slice(3).some((part) => f.includes(part)))
  .sort();

// Each file's output is held and printed whole when it ends, so the files
// that run at once do not interleave their lines.
const running = new Map(); // file -> { output, pids }
let stopping = false;

function counts(output) {
  const read = (name) => Number(output.match(new RegExp(`^(?:# |ℹ )${name} (\\d+)$`, 'm'))?.[1] ?? 0);
  return { pass: read('pass'), fail: read('fail') + read('cancelled'), skipped: read('skipped') };
}

async function runFile(file) {
  const started = Date.now();
  const entry = { output: '', pids: [] };
  running.set(file, entry);
  let code;
  try {
    const { xvfb, display } = await startDisplay();
    entry.pids.push(xvfb.pid);
    // Only the display and the program: no session bus or desktop of the caller.
    const env = { ...process.env, DISPLAY: display, KAVIX_BIN: bin };
    delete env.WAYLAND_DISPLAY;
    const child = spawn(process.execPath, ['--test', '--test-reporter=spec', path.join(here, file)], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    entry.pids.unshift(child.pid);
    child.stdout.on('data', (d) => (entry.output += d));
    child.stderr.on('data', (d) => (entry.output += d));
    code = await new Promise((resolve) => child.on('close', (c, s) => resolve(c ?? (s ? 1 : 0))));
  } catch (e) {
    entry.output += `${e.stack ?? e}\n`;
    code = 1;
  } finally {
    for (const pid of entry.pids) killTree(pid);
    running.delete(file);
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  const result = { file, code, seconds, ...counts(entry.output) };
  if (!stopping) {
    process.stdout.write(`\n=== ${file} (${seconds} s, display of its own) ===\n${entry.output}`);
    process.stdout.write(`=== ${file}: ${code === 0 ? 'ok' : `FAILED (exit ${code})`}\n`);
  }
  return result;
}

// Killed by the caller's time limit: show what the files still running
// printed so far, and end their programs and displays.
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    stopping = true;
    for (const [file, { output, pids }] of running) {
      process.stdout.write(`\n=== ${file} (still running at ${signal}) ===\n${output}`);
      for (const pid of pids) killTree(pid);
    }
    process.exit(1);
  });
}

const queue = [...files];
const results = [];
await Promise.all(
  Array.from({ length: Math.min(CONCURRENCY, queue.length) }, async () => {
    while (queue.length > 0) results.push(await runFile(queue.shift()));
  }),
);

const failed = results.filter((r) => r.code !== 0);
const sum = (key) => results.reduce((n, r) => n + r[key], 0);
process.stdout.write('\n');
for (const r of failed) process.stdout.write(`failed file: ${r.file} (exit ${r.code})\n`);
process.stdout.write(`${results.length} files of real-program tests, ${failed.length} failed\n`);
process.stdout.write(`e2e: ${sum('pass')} passed, ${sum('fail')} failed, ${sum('skipped')} skipped\n`);
process.exit(failed.length > 0 || results.length === 0 ? 1 : 0);
