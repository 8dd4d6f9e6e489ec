// Runs the real-program tests: starts a virtual display, runs every
// *.test.mjs with node's test runner against it, and ends the display.
//
// usage: node tests/e2e/run.mjs <path of the kavix executable>
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { killTree } from './lib/processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const bin = path.resolve(process.argv[2] || process.env.KAVIX_BIN || '');
if (!fs.existsSync(bin)) {
  console.error(`kavix executable not found: ${bin}`);
  process.exit(2);
}

// Xvfb picks a free display and writes its number to the pipe on fd 3.
function startDisplay() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let err = '';
    let out = '';
    xvfb.stderr.on('data', (d) => (err += d));
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ xvfb, display: `:${out.trim()}` });
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${err}`)));
    setTimeout(() => reject(new Error('Xvfb did not start')), 20_000).unref();
  });
}

const { xvfb, display } = await startDisplay();
const files = fs
  .readdirSync(here)
  .filter((f) => f.endsWith('.test.mjs'))
  .map((f) => path.join(here, f));
// Only the display and the program: no session bus or desktop of the caller.
const env = { ...process.env, DISPLAY: display, KAVIX_BIN: bin };
delete env.WAYLAND_DISPLAY;
const runner = spawn(process.execPath, ['--test', '--test-concurrency=4', ...files], { env, stdio: 'inherit' });
const code = await new Promise((resolve) => runner.on('exit', (c, s) => resolve(c ?? (s ? 1 : 0))));
killTree(xvfb.pid);
process.exit(code);
