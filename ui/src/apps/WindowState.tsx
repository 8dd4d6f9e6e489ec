import { Icon } from '../lib/icons';
import { readTheme } from '../lib/settings';

// The whole-window state screen of the single-item windows.
export function WindowState({ text }: { text: string }) {
  return (
    <div className="app preview-window-state" data-theme={readTheme()} role="status">
      <Icon name="image" size={28} />
      <p>{text}</p>
    </div>
  );
}
