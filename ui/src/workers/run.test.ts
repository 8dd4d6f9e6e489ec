import { describe, expect, test } from 'vitest';
import { runOnce, type WorkerLike } from './run';

// A worker that answers as told once it gets its message.
class FakeWorker implements WorkerLike {
  terminated = false;
  posted: unknown[] = [];
  private listeners: Record<string, ((e: Event) => void)[]> = { message: [], error: [] };
  constructor(private readonly behaviour: 'answer' | 'error' | 'silent') {}
  addEventListener(type: 'message' | 'error', fn: (e: Event) => void) {
    this.listeners[type].push(fn);
  }
  postMessage(message: unknown) {
    this.posted.push(message);
    if (this.behaviour === 'answer')
      queueMicrotask(() => this.listeners.message.forEach((f) => f({ data: `worker:${message}` } as unknown as Event)));
    if (this.behaviour === 'error') queueMicrotask(() => this.listeners.error.forEach((f) => f(new Event('error'))));
  }
  terminate() {
    this.terminated = true;
  }
}

const local = (n: number) => `page:${n}`;

describe('runOnce', () => {
  test.each([
    { name: 'worker answers', behaviour: 'answer' as const, want: 'worker:7' },
    { name: 'worker fails: the page computes it', behaviour: 'error' as const, want: 'page:7' },
  ])('$name', async ({ behaviour, want }) => {
    const w = new FakeWorker(behaviour);
    expect(await runOnce(() => w, 7, local, undefined, 'x')).toBe(want);
    expect(w.posted).toEqual([7]);
    expect(w.terminated).toBe(true);
  });

  test('a worker that cannot be created falls back to the page', async () => {
    const create = () => {
      throw new Error('no worker asset');
    };
    expect(await runOnce(create, 3, local, undefined, 'x')).toBe('page:3');
  });

  test('no worker support runs on the page', async () => {
    expect(await runOnce(null, 4, local, undefined, 'x')).toBe('page:4');
  });

  test('an abort while the worker runs ends it and delivers nothing', async () => {
    const w = new FakeWorker('silent');
    const ctl = new AbortController();
    const run = runOnce(() => w, 1, local, ctl.signal, 'x');
    ctl.abort(new Error('gone'));
    await expect(run).rejects.toThrow('gone');
    expect(w.terminated).toBe(true);
  });

  test('an already aborted signal fails at once without a worker', async () => {
    const ctl = new AbortController();
    ctl.abort(new Error('early'));
    let made = false;
    const create = () => {
      made = true;
      return new FakeWorker('answer');
    };
    await expect(runOnce(create, 1, local, ctl.signal, 'x')).rejects.toThrow('early');
    expect(made).toBe(false);
  });
});
