import { moduleWorker } from '../../workers/run';

// The GIF decoder's worker, or none where the web view has no workers.
export const decoderWorker = moduleWorker(
  () => new Worker(new URL('../../workers/gifDecoder.worker.ts', import.meta.url), { type: 'module', name: 'gifDecoder.worker' }),
);
