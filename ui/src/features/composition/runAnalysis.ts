import { moduleWorker, runOnce } from '../../workers/run';
import { analyseComposition, type CompositionResult, type PixelRecord } from './analysis';

const analysisWorker = moduleWorker(
  () =>
    new Worker(new URL('../../workers/compositionAnalysis.worker.ts', import.meta.url), {
      type: 'module',
      name: 'compositionAnalysis.worker',
    }),
);

// Rejects only when the signal was aborted.
export function analyse(pixels: PixelRecord, signal?: AbortSignal): Promise<CompositionResult> {
  const record = { width: pixels.width, height: pixels.height, data: pixels.data };
  return runOnce(analysisWorker, record, analyseComposition, signal, '构图分析线程不可用');
}
