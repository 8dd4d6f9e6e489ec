import { Icon } from '../lib/icons';
import { readTheme } from '../lib/settings';

// The whole-window state screen of the single-item windows: a turning ring
// beside the text while the window gets its item.
export function WindowState({ text }: { text: string }) {
  return (
    <div className="app preview-window-state" data-theme={readTheme()} role="status">
      <Icon name="image" size={28} />
      <div className="preview-window-state__status">
        <span className="boot-spinner" aria-hidden="true" />
        <p>{text}</p>
      </div>
    </div>
  );
}
