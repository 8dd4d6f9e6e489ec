// A small WebDriver client for the real program: one WebKitWebDriver per
// session, on its own port, with the program as its browser.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { killTree, descendants } from './processes.mjs';

export const KAVIX = process.env.KAVIX_BIN;
const DRIVER = process.env.KAVIX_WEBDRIVER || 'WebKitWebDriver';
// A program that never connects leaves session creation hanging: give up.
const SESSION_TIMEOUT_MS = 60_000;
const COMMAND_TIMEOUT_MS = 60_000;

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function request(base, method, route, body, timeoutMs = COMMAND_TIMEOUT_MS) {
  const res = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await res.json();
  if (!res.ok) {
    const v = json.value || {};
    throw new Error(`WebDriver ${method} ${route}: ${v.error} ${v.message}`);
  }
  return json.value;
}

// Waits until `fn` returns something truthy; `what` names it in the failure.
export async function waitFor(what, fn, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Reloads the page and waits for the new document. A script sent while the
// old one unloads fails ("no such frame"): that counts as not loaded yet.
export async function reloadPage(s) {
  await s.execute('window.__kavixOldDocument = true; location.reload();');
  await waitFor('the reloaded page', async () => {
    try {
      return await s.execute('return document.readyState === "complete" && !window.__kavixOldDocument;');
    } catch {
      return false;
    }
  });
}

export class Session {
  // `program` is given for a session attached to a program started apart
  // (startAttachable).
  constructor(driver, base, id, log, program = null) {
    this.driver = driver;
    this.base = base;
    this.id = id;
    this.log = log; // the driver's and the program's standard error, as far as read
    this.program = program;
  }

  cmd(method, route, body) {
    return request(this.base, method, `/session/${this.id}${route}`, body);
  }

  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  executeAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  // Calls a command through the page's bridge: {ok: answer} or {error: text}.
  invoke(name, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__KAVIX_INVOKE__(arguments[0], arguments[1]).then(
         (ok) => done({ ok: ok === undefined ? null : ok }),
         (e) => done({ error: typeof e === 'string' ? e : 'not a string: ' + String(e) }));`,
      name,
      args,
    );
  }

  url() {
    return this.cmd('GET', '/url');
  }

  windowHandles() {
    return this.cmd('GET', '/window/handles');
  }

  switchTo(handle) {
    return this.cmd('POST', '/window', { handle });
  }

  async screenshot(file) {
    const png = await this.cmd('GET', '/screenshot');
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
  }

  // The program's pid: the driver's direct child, or the program attached to.
  programPid() {
    return this.program ? this.program.pid : descendants(this.driver.pid)[0];
  }

  async close() {
    // Ending a session closes its windows: an attached program is ended by
    // its owner instead.
    if (this.program) return;
    try {
      await request(this.base, 'DELETE', `/session/${this.id}`, undefined, 10_000);
    } catch {
      // Ending the processes below is what counts.
    }
    killTree(this.driver.pid);
  }
}

// Starts a driver and a session on the program. `args` are the program's
// arguments; `env` adds to the environment of the driver, which the program
// inherits. A fresh profile folder is made unless KAVIX_DESKTOP_PROFILE is given.
// `binary` runs another copy of the program.
export async function startSession({ args = [], env = {}, binary = KAVIX } = {}) {
  if (!binary) throw new Error('KAVIX_BIN is not set');
  const port = await freePort();
  const profile = env.KAVIX_DESKTOP_PROFILE ?? fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-e2e-'));
  const driver = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...env, KAVIX_DESKTOP_PROFILE: profile },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const log = { text: '' };
  driver.stdout.on('data', (d) => (log.text += d));
  driver.stderr.on('data', (d) => (log.text += d));
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor('the driver to listen', async () => {
      try {
        const r = await fetch(`${base}/status`, { signal: AbortSignal.timeout(2000) });
        return r.ok;
      } catch {
        return false;
      }
    });
    const created = await request(
      base,
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
          },
        },
      },
      SESSION_TIMEOUT_MS,
    );
    const session = new Session(driver, base, created.sessionId, log);
    session.profile = profile;
    return session;
  } catch (e) {
    killTree(driver.pid);
    throw new Error(`${e.message}\n--- driver and program output ---\n${log.text}`);
  }
}

// A program started by the test itself, driven through the engine's remote
// inspector: the engine ends a session when the process of the page it
// drives dies, and `attach` makes a new session on the same program. `close`
// ends the driver and the program.
export async function startAttachable({ args = [], env = {} } = {}) {
  if (!KAVIX) throw new Error('KAVIX_BIN is not set');
  const inspector = await freePort();
  const port = await freePort();
  const profile = env.KAVIX_DESKTOP_PROFILE ?? fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-e2e-'));
  const log = { text: '' };
  const program = spawn(KAVIX, ['--automation', ...args], {
    env: { ...process.env, ...env, KAVIX_DESKTOP_PROFILE: profile, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const driver = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1', `--target=127.0.0.1:${inspector}`, '--replace-on-new-session'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  for (const p of [program, driver]) {
    p.stdout.on('data', (d) => (log.text += d));
    p.stderr.on('data', (d) => (log.text += d));
  }
  const base = `http://127.0.0.1:${port}`;
  const close = () => {
    killTree(driver.pid);
    killTree(program.pid);
  };
  const attach = async () => {
    let created;
    await waitFor(
      'a session on the program',
      async () => {
        try {
          created = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: {} } }, SESSION_TIMEOUT_MS);
          return true;
        } catch {
          return false;
        }
      },
      SESSION_TIMEOUT_MS,
    );
    const session = new Session(driver, base, created.sessionId, log, program);
    session.profile = profile;
    return session;
  };
  const attachOrExplain = async () => {
    try {
      return await attach();
    } catch (e) {
      throw new Error(`${e.message}\n--- driver and program output ---\n${log.text}`);
    }
  };
  return { program, log, profile, attach: attachOrExplain, close };
}
