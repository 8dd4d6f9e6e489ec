// The local image viewer app. Its viewer is built with the viewer itself.
import '../styles/shared.css';
import { WindowState } from './WindowState';

export function LocalImageApp() {
  return <WindowState text="本地看图" />;
}
