// A small WebDriver client for the real program: one WebKitWebDriver per
// program, on its own port, attached to the program's remote inspector.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { killTree, listensOn } from './processes.mjs';

export const KAVIX = process.env.KAVIX_BIN;
const DRIVER = process.env.KAVIX_WEBDRIVER || 'WebKitWebDriver';
// A program that never connects leaves session creation hanging: give up.
const SESSION_TIMEOUT_MS = 60_000;
const COMMAND_TIMEOUT_MS = 60_000;
const CLOSE_TIMEOUT_MS = 10_000;

// Ports. Each test file runs on a display of its own (see run.mjs), so the
// display's number names a block of ports that no other test file running at
// the same time draws from; the block lies below the kernel's ephemeral range,
// where every other program's passing ports come from. Within the block the
// ports are handed out in turn, and one that something holds already is
// passed over (and said so).
const PORT_BASE = 12000;
const PORTS_PER_DISPLAY = 40;
const EPHEMERAL_FIRST = 32768;
let portsHanded = 0;

function canListen(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once('error', () => resolve(false));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
  });
}

function firstPort(display = process.env.DISPLAY) {
  const m = /^:(\d+)(?:\.\d+)?$/.exec(display ?? '');
  if (!m) throw new Error(`DISPLAY "${display ?? ''}" is no local display: the tests draw their ports by its number`);
  const first = PORT_BASE + Number(m[1]) * PORTS_PER_DISPLAY;
  if (first + PORTS_PER_DISPLAY > EPHEMERAL_FIRST) throw new Error(`display ${display} is past the last block of test ports`);
  return first;
}

async function testPort() {
  const first = firstPort();
  for (let tried = 0; tried < PORTS_PER_DISPLAY; tried++) {
    const port = first + (portsHanded++ % PORTS_PER_DISPLAY);
    if (await canListen(port)) return port;
    process.stderr.write(`port ${port} is in use by another program: passed over\n`);
  }
  throw new Error(`every test port from ${first} on is in use`);
}

// The presses a test sends carry no time of their own: the engine counts a
// double click by when it handles each press, and on a busy machine the
// second press of a double click is handled long after the first, past GTK's
// default of 400 ms. The programs the tests start read a longer time from a
// GTK settings file in a config folder placed before the system's, which
// leaves their own settings (XDG_CONFIG_HOME) alone.
export const DOUBLE_CLICK_MS = 5000;
let gtkConfig = null;

function programEnv(env) {
  if (gtkConfig === null) {
    gtkConfig = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-e2e-gtk-'));
    fs.mkdirSync(path.join(gtkConfig, 'gtk-3.0'));
    fs.writeFileSync(path.join(gtkConfig, 'gtk-3.0', 'settings.ini'), `[Settings]\ngtk-double-click-time=${DOUBLE_CLICK_MS}\n`);
  }
  const merged = { ...process.env, ...env };
  return { ...merged, XDG_CONFIG_DIRS: `${gtkConfig}:${merged.XDG_CONFIG_DIRS || '/etc/xdg'}` };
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

const exited = (p) => p.exitCode !== null || p.signalCode !== null;

export class Session {
  constructor(driver, base, id, log, program) {
    this.driver = driver;
    this.base = base;
    this.id = id;
    this.log = log; // the driver's and the program's output, as far as read
    this.program = program;
    // Ends the driver and the program when the session closes; a session on
    // a program started with startAttachable has none: its owner ends it.
    this.ends = null;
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

  programPid() {
    return this.program.pid;
  }

  // Closes the program as its user would, window by window, so that it ends
  // by itself and keeps what it writes on the way out (the page's storage
  // among it); what is still running after that is killed.
  async close() {
    if (!this.ends) return;
    const session = `/session/${this.id}`;
    try {
      for (const handle of await request(this.base, 'GET', `${session}/window/handles`, undefined, CLOSE_TIMEOUT_MS)) {
        await request(this.base, 'POST', `${session}/window`, { handle }, CLOSE_TIMEOUT_MS);
        await request(this.base, 'DELETE', `${session}/window`, undefined, CLOSE_TIMEOUT_MS);
      }
      await waitFor('the program to end', () => exited(this.program), CLOSE_TIMEOUT_MS);
    } catch {
      // A program that would not close is ended below.
    }
    this.ends();
  }
}

// Starts the program and a driver attached to it through the engine's remote
// inspector, each on a test port of its own. `args` are the program's
// arguments; `env` adds to its environment. A fresh profile folder is made
// unless KAVIX_DESKTOP_PROFILE is given. `binary` runs another copy of the
// program. The engine ends a session when the process of the page it drives
// dies: `attach` makes a new session on the same program. `close` ends the
// driver and the program.
export async function startAttachable({ args = [], env = {}, binary = KAVIX } = {}) {
  if (!binary) throw new Error('KAVIX_BIN is not set');
  const inspector = await testPort();
  const port = await testPort();
  const profile = env.KAVIX_DESKTOP_PROFILE ?? fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-e2e-'));
  const log = { text: '' };
  const program = spawn(binary, ['--automation', ...args], {
    env: { ...programEnv(env), KAVIX_DESKTOP_PROFILE: profile, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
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
  // A program or driver that could not take its port says so and ends (or,
  // for the program's inspector, says so and runs on): that fails at once.
  const check = () => {
    if (log.text.includes(`Failed to start remote inspector server on 127.0.0.1:${inspector}`)) {
      throw new Error(`the program could not listen on its inspector port ${inspector}`);
    }
    if (exited(driver)) throw new Error(`the driver ended (${driver.exitCode ?? driver.signalCode}) on port ${port}`);
    if (exited(program)) throw new Error(`the program ended (${program.exitCode ?? program.signalCode})`);
  };
  const attach = async () => {
    let created;
    await waitFor(
      'a session on the program',
      async () => {
        check();
        // Whatever answers on a port may not be the process given it.
        if (!listensOn(program.pid, inspector) || !listensOn(driver.pid, port)) return false;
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

// Starts the program and a session on it; closing the session ends both.
export async function startSession(options = {}) {
  const started = await startAttachable(options);
  try {
    const session = await started.attach();
    session.ends = started.close;
    return session;
  } catch (e) {
    started.close();
    throw e;
  }
}
