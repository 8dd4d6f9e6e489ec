import { BrandMark } from '../features/grid/BrandMark';
import { Icon } from '../lib/icons';
import type { Theme } from '../lib/settings';

export const PRODUCT_TAGLINE = '本地视觉素材库';

export interface WelcomeScreenProps {
  onOpen: () => void;
  busy: boolean;
  theme: Theme;
}

export function WelcomeScreen({ onOpen, busy, theme }: WelcomeScreenProps) {
  return (
    <div className="empty-state">
      {/* The light square on the dark page, the dark one on the light page. */}
      <BrandMark size={88} tone={theme === 'dark' ? 'paper' : 'ink'} className="empty-state__mark" />
      <h2 className="empty-state__title">KAVIX</h2>
      <p className="empty-state__tagline">{PRODUCT_TAGLINE}</p>
      <p className="empty-state__desc">打开兼容素材库，在本机浏览素材、添加标签和参考状态。</p>
      {busy ? (
        <div className="empty-state__loading" role="status">
          <span className="boot-spinner empty-state__spinner" aria-hidden="true" />
          正在打开素材库…
        </div>
      ) : (
        <button type="button" className="primary-btn" onClick={onOpen}>
          <Icon name="folder" size={16} />
          选择 .library 文件夹
        </button>
      )}
    </div>
  );
}
