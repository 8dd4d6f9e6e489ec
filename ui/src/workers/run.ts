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
