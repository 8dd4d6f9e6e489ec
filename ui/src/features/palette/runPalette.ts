import { moduleWorker, runOnce } from '../../workers/run';
import { extractPalette, type PaletteSwatch } from './extract';

const paletteWorker = moduleWorker(
  () => new Worker(new URL('../../workers/imagePalette.worker.ts', import.meta.url), { type: 'module', name: 'imagePalette.worker' }),
);

export function runPaletteWorker(rgba: Uint8ClampedArray, signal?: AbortSignal): Promise<PaletteSwatch[]> {
  return runOnce(paletteWorker, rgba, extractPalette, signal, '无法运行色卡提取线程');
}
