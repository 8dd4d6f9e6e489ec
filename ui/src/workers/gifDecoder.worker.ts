// GIF decoder worker: one file opened, then its frames one request at a
// time; the changed pixels are handed over, not copied.
import { decoderRoutine, type DecoderRequest } from '../features/gif-player/decoder';

const serve = decoderRoutine();
self.addEventListener('message', (e: MessageEvent<DecoderRequest>) => {
  const { answer, transfer = [] } = serve(e.data);
  self.postMessage(answer, { transfer });
});
