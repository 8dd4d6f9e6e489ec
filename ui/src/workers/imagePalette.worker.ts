// Palette worker: one message of RGBA bytes in, the palette out.
import { extractPalette } from '../features/palette/extract';

self.addEventListener('message', (e: MessageEvent<Uint8ClampedArray>) => {
  self.postMessage(extractPalette(e.data));
});
