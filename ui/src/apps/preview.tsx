// The preview window app. Its viewer is built with the viewer itself; until
// then it names the item it was opened for.
import '../styles/shared.css';
import type { PreviewBootstrap } from '../lib/native';
import { WindowState } from './WindowState';

export function PreviewApp({ bootstrap }: { bootstrap: PreviewBootstrap }) {
  return <WindowState text={`预览 ${bootstrap.id}`} />;
}
