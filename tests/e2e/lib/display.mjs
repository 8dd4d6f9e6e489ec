// A virtual display for the real program: Xvfb picks a free display number
// and writes it to the pipe on fd 3. Without -noreset it starts over each time
// its last client leaves, and a program that connects right then (the next
// test's, as the last one closes) is turned away: "cannot open display".
import { spawn } from 'node:child_process';

export function startDisplay({ width = 1600, height = 1000 } = {}) {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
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
