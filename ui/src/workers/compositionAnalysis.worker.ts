// Composition worker: one pixel record in, one analysis out, no state kept.
import { analyseComposition, type PixelRecord } from '../features/composition/analysis';

self.addEventListener('message', (e: MessageEvent<PixelRecord>) => {
  self.postMessage(analyseComposition(e.data));
});
