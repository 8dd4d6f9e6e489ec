// One module worker per request, ended after its one answer, an error or an
// abort. Whatever goes wrong short of an abort, the same routine runs on the
// page instead, so a worker's failure never reaches the user.

export interface WorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  addEventListener(type: 'message' | 'error', fn: (e: Event) => void): void;
}

export type WorkerFactory = (() => WorkerLike) | null;

function inWorker<I, O>(create: () => WorkerLike, input: I, signal: AbortSignal | undefined, failure: string) {
  return new Promise<O>((resolve, reject) => {
    const worker = create();
    let settled = false;
    const finish = (fn: () => void) => {
      if (settled) return;
      settled = true;
      worker.terminate();
      signal?.removeEventListener('abort', onAbort);
      fn();
    };
    const onAbort = () => finish(() => reject(signal!.reason));
    signal?.addEventListener('abort', onAbort, { once: true });
    worker.addEventListener('message', (e) => finish(() => resolve((e as MessageEvent<O>).data)));
    worker.addEventListener('error', () => finish(() => reject(new Error(failure))));
    worker.postMessage(input);
  });
}

export async function runOnce<I, O>(
  create: WorkerFactory,
  input: I,
  local: (input: I) => O,
  signal: AbortSignal | undefined,
  failure: string,
): Promise<O> {
  if (signal?.aborted) throw signal.reason;
  if (!create) return local(input);
  try {
    return await inWorker<I, O>(create, input, signal, failure);
  } catch (e) {
    if (signal?.aborted) throw signal.reason;
    return local(input);
  }
}

// The factory for a worker asset, or none where the web view has no workers.
export function moduleWorker(make: () => Worker): WorkerFactory {
  return typeof Worker === 'undefined' ? null : make;
}

// A routine that answers message by message, as a worker does: the answer,
// and the buffers in it to hand over rather than copy.
export interface Reply<O> {
  answer: O;
  transfer?: Transferable[];
}

export interface Channel<I> {
  // Whether a worker answers, or the routine on the page.
  readonly inWorker: boolean;
  post(message: I): void;
  // Ends the worker; nothing is answered after it.
  close(): void;
}

// A module worker kept for a run of messages, answered in order, for work
// that keeps state between them. Where there is no worker, or it cannot be
// made, or it fails before its first answer, the same routine runs on the
// page (answering at once), given every message from the first: until the
// worker answers, the channel keeps what it sent. A failure after that ends
// the channel and is told to `failed`.
export function openChannel<I, O>(
  create: WorkerFactory,
  routine: () => (message: I) => Reply<O>,
  answer: (o: O) => void,
  failed: (e: Error) => void,
  failure: string,
): Channel<I> {
  let closed = false;
  let worker: WorkerLike | null = null;
  let local: ((message: I) => Reply<O>) | null = null;
  let unanswered: I[] | null = [];
  const onPage = (m: I) => {
    const reply = local!(m);
    if (!closed) answer(reply.answer);
  };
  const toPage = () => {
    worker?.terminate();
    worker = null;
    local = routine();
    const kept = unanswered ?? [];
    unanswered = null;
    for (const m of kept) onPage(m);
  };
  const close = () => {
    closed = true;
    worker?.terminate();
    worker = null;
  };
  if (create) {
    try {
      const w = create();
      w.addEventListener('message', (e) => {
        if (closed || worker !== w) return;
        unanswered = null;
        answer((e as MessageEvent<O>).data);
      });
      w.addEventListener('error', () => {
        if (closed || worker !== w) return;
        if (unanswered !== null) return toPage();
        close();
        failed(new Error(failure));
      });
      worker = w;
    } catch {
      worker = null;
    }
  }
  if (!worker) toPage();
  return {
    get inWorker() {
      return worker !== null;
    },
    post(m) {
      if (closed) return;
      if (!worker) return onPage(m);
      unanswered?.push(m);
      worker.postMessage(m);
    },
    close,
  };
}
