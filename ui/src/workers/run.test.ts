import { describe, expect, test } from 'vitest';
import { openChannel, runOnce, type WorkerLike } from './run';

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
  crash() {
    this.listeners.error.forEach((f) => f(new Event('error')));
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

describe('openChannel', () => {
  // The routine on the page numbers what it is given: a fresh one counts
  // from 1, so a message handed over twice or skipped shows.
  const onPage = () => {
    let n = 0;
    return (m: string) => ({ answer: `page:${m}:${++n}` });
  };
  const flush = () => new Promise((r) => setTimeout(r, 0));
  function open(create: (() => WorkerLike) | null) {
    const answers: string[] = [];
    const failures: string[] = [];
    const channel = openChannel<string, string>(create, onPage, (a) => answers.push(a), (e) => failures.push(e.message), 'worker gone');
    return { channel, answers, failures };
  }

  test('a worker answers in order; once closed it is ended and what it still says is dropped', async () => {
    const w = new FakeWorker('answer');
    const { channel, answers } = open(() => w);
    channel.post('a');
    channel.post('b');
    await flush();
    expect([channel.inWorker, answers]).toEqual([true, ['worker:a', 'worker:b']]);
    channel.post('c');
    channel.close();
    channel.post('d');
    await flush();
    expect(answers).toEqual(['worker:a', 'worker:b']);
    expect([w.posted, w.terminated]).toEqual([['a', 'b', 'c'], true]);
  });

  test.each([
    { name: 'no worker support', create: null },
    {
      name: 'a worker that cannot be made',
      create: () => {
        throw new Error('no worker asset');
      },
    },
  ])('$name: the page answers at once', ({ create }) => {
    const { channel, answers } = open(create);
    channel.post('a');
    channel.post('b');
    expect([channel.inWorker, answers]).toEqual([false, ['page:a:1', 'page:b:2']]);
  });

  test('a worker that fails before its first answer: the page takes every message from the first', async () => {
    const w = new FakeWorker('silent');
    const { channel, answers, failures } = open(() => w);
    channel.post('a');
    channel.post('b');
    w.crash();
    channel.post('c');
    await flush();
    expect(answers).toEqual(['page:a:1', 'page:b:2', 'page:c:3']);
    expect([channel.inWorker, w.terminated, w.posted, failures]).toEqual([false, true, ['a', 'b'], []]);
  });

  test('a worker that fails after answering ends the channel and says so once', async () => {
    const w = new FakeWorker('answer');
    const { channel, answers, failures } = open(() => w);
    channel.post('a');
    await flush();
    w.crash();
    w.crash();
    channel.post('b');
    await flush();
    expect([answers, failures, w.terminated, w.posted]).toEqual([['worker:a'], ['worker gone'], true, ['a']]);
  });
});
