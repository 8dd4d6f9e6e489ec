// Runs the real-program tests: starts a virtual display, runs every
// *.test.mjs with node's test runner against it, and ends the display.
//
// usage: node tests/e2e/run.mjs <path of the kavix executable> [name part ...]
// Further arguments keep only the test files whose names contain one of them.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDisplay } from './lib/display.mjs';
import { killTree } from './lib/processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const bin = path.resolve(process.argv[2] || process.env.KAVIX_BIN || '');
if (!fs.existsSync(bin)) {
  console.error(`kavix executable not found: ${bin}`);
  process.exit(2);
}

const { xvfb, display } = await startDisplay();
const files = fs
  .readdirSync(here)
  .filter((f) => f.endsWith('.test.mjs'))
  .filter((f) => process.argv.length <= 3 || process.argv.slice(3).some((part) => f.includes(part)))
  .map((f) => path.join(here, f));
// Only the display and the program: no session bus or desktop of the caller.
const env = { ...process.env, DISPLAY: display, KAVIX_BIN: bin };
delete env.WAYLAND_DISPLAY;
const runner = spawn(process.execPath, ['--test', '--test-concurrency=4', ...files], { env, stdio: 'inherit' });
const code = await new Promise((resolve) => runner.on('exit', (c, s) => resolve(c ?? (s ? 1 : 0))));
killTree(xvfb.pid);
process.exit(code);
