// Start-up and exit of the program on its own, without a WebDriver session.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { killTree } from './lib/processes.mjs';
import { KAVIX, waitFor } from './lib/webdriver.mjs';

function start(env) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-home-'));
  const child = spawn(KAVIX, [], {
    env: { ...process.env, XDG_DATA_HOME: `${home}/data`, XDG_CACHE_HOME: `${home}/cache`, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const run = { child, stderr: '' };
  child.stderr.on('data', (d) => (run.stderr += d));
  run.exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  // Only a program still running is ended: an exited one's pid may be reused.
  run.end = () => {
    if (child.exitCode === null && child.signalCode === null) killTree(child.pid);
  };
  return run;
}

test('a setup error ends start-up with the shell message', async () => {
  const run = start({ KAVIX_DESKTOP_PROFILE: 'relative/profile' });
  try {
    assert.deepEqual(await run.exit, { code: 101, signal: null });
    assert.match(
      run.stderr,
      /^\[kavix\] Failed to setup app: error encountered during setup hook: KAVIX_DESKTOP_PROFILE must be an absolute path$/m,
    );
  } finally {
    run.end();
  }
});

test('a termination request ends the loop and the process exits cleanly', async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-e2e-'));
  const run = start({ KAVIX_DESKTOP_PROFILE: profile });
  try {
    // "plugins" is made by setup, which runs once the window exists.
    await waitFor('setup', () => fs.existsSync(path.join(profile, 'plugins')));
    run.child.kill('SIGTERM');
    assert.deepEqual(await run.exit, { code: 0, signal: null });
  } finally {
    run.end();
  }
});

test('--help prints the usage and exits without a display', () => {
  const env = { ...process.env };
  // No window may be needed: without a display the shell could not start.
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  for (const args of [['--help'], ['--automation', '--library', '/l.library', '--help']]) {
    const r = spawnSync(KAVIX, args, { env, encoding: 'utf8', timeout: 60_000 });
    assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
    for (const word of ['--library <path>', '--view <image>', '--automation', 'KAVIX_LIBRARY', 'KAVIX_DESKTOP_PROFILE']) {
      assert.ok(r.stdout.includes(word), `${word} missing from:\n${r.stdout}`);
    }
  }
});
