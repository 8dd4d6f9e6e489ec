// Processes the harness starts, and everything they start in turn, are
// ended by pid: never by name, so nothing else on the machine is touched.
import fs from 'node:fs';

function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      // The command name may hold spaces and parentheses: fields follow the last ')'.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(entry));
    } catch {
      // The process ended while we looked.
    }
  }
  return out;
}

export function descendants(pid) {
  const all = [];
  const queue = [pid];
  while (queue.length > 0) {
    const p = queue.shift();
    for (const c of childrenOf(p)) {
      all.push(c);
      queue.push(c);
    }
  }
  return all;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Ends a process and its descendants, children first so none is re-parented
// out of sight.
export function killTree(pid, signal = 'SIGKILL') {
  const tree = descendants(pid);
  for (const p of [...tree.reverse(), pid]) {
    try {
      process.kill(p, signal);
    } catch {
      // Already gone.
    }
  }
}

// Whether process `pid` holds the socket that listens on TCP `port` of the
// IPv4 loopback: an answer on a port proves only that something listens there.
export function listensOn(pid, port) {
  let table;
  let fds;
  try {
    table = fs.readFileSync('/proc/net/tcp', 'utf8');
    fds = fs.readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const LISTEN = '0A';
  const sockets = new Set(
    table
      .split('\n')
      .map((line) => line.trim().split(/\s+/))
      .filter((f) => f[1] === local && f[3] === LISTEN)
      .map((f) => `socket:[${f[9]}]`),
  );
  return fds.some((fd) => {
    try {
      return sockets.has(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      return false;
    }
  });
}
