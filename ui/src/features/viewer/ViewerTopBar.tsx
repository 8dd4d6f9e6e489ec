// The viewer's top bar: title and position, paging, zoom value and menu,
// 1:1, fit, navigator, GIF frames, info panel and close.
import type { RefObject } from 'react';
import { Icon } from '../../lib/icons';
import type { LocalCollection } from './panels';
import { MENU_STEPS } from './zoom';

export interface ViewerTopBarProps {
  title: string;
  position: string;
  localCollection?: LocalCollection;
  atStart: boolean;
  atEnd: boolean;
  onPage(step: -1 | 1): void;
  image: boolean;
  percent: number;
  zoomMenu: boolean;
  onZoomMenu(open: boolean): void;
  zoomMenuRef: RefObject<HTMLDivElement | null>;
  zoomButtonRef: RefObject<HTMLButtonElement | null>;
  onZoomPercent(percent: number): void;
  onActualSize(): void;
  onFit(): void;
  navigatorShown: boolean;
  onToggleNavigator(): void;
  gif: { paused: boolean; frame: number; count: number } | null;
  onGifStep(n: number): void;
  onToggleGif(): void;
  infoShown: boolean;
  infoVisible: boolean;
  onToggleInfo(): void;
  onClose(): void;
}

export function ViewerTopBar(p: ViewerTopBarProps) {
  return (
    <header className="viewer-topbar">
      <div className="viewer-title">
        <strong>{p.title}</strong>
        <span>{p.position}</span>
      </div>
      <div className="viewer-controls">
        {p.localCollection && (
          <button type="button" className="primary-btn" disabled={p.localCollection.collecting} onClick={p.localCollection.onCollect}>
            收录到素材库
          </button>
        )}
        <button type="button" className="viewer-icon" title="上一张 (←)" aria-label="上一张" disabled={p.atStart} onClick={() => p.onPage(-1)}>
          <Icon name="arrow-left" />
        </button>
        <button type="button" className="viewer-icon" title="下一张 (→)" aria-label="下一张" disabled={p.atEnd} onClick={() => p.onPage(1)}>
          <Icon name="chevron" />
        </button>
        {p.image && (
          <>
            <div className="viewer-zoom">
              <button ref={p.zoomButtonRef} type="button" className="viewer-zoom-value" title="缩放比例" aria-expanded={p.zoomMenu} onClick={() => p.onZoomMenu(!p.zoomMenu)}>
                {p.percent}%
              </button>
              {p.zoomMenu && (
                <div ref={p.zoomMenuRef} className="viewer-zoom-menu" role="menu">
                  {MENU_STEPS.map((v) => (
                    <button
                      key={v}
                      type="button"
                      role="menuitem"
                      className={v === p.percent ? 'is-active' : undefined}
                      onClick={() => {
                        p.onZoomMenu(false);
                        p.onZoomPercent(v);
                      }}
                    >
                      {v}%
                    </button>
                  ))}
                  <hr />
                  <button type="button" role="menuitem" onClick={() => (p.onZoomMenu(false), p.onActualSize())}>
                    实际大小
                  </button>
                  <button type="button" role="menuitem" onClick={() => (p.onZoomMenu(false), p.onFit())}>
                    适应窗口
                  </button>
                </div>
              )}
            </div>
            <button type="button" className="viewer-icon viewer-one-to-one viewer-icon--secondary" title="实际大小 (Ctrl+0)" aria-label="实际大小" onClick={p.onActualSize}>
              1:1
            </button>
            <button type="button" className="viewer-icon" title="适应窗口 (Ctrl+9)" aria-label="适应窗口" onClick={p.onFit}>
              <Icon name="fit" />
            </button>
            <button
              type="button"
              className={p.navigatorShown ? 'viewer-icon viewer-icon--secondary is-active' : 'viewer-icon viewer-icon--secondary'}
              title="导航图 (Ctrl+Alt+8)"
              aria-label="导航图"
              aria-pressed={p.navigatorShown}
              onClick={p.onToggleNavigator}
            >
              <Icon name="map" />
            </button>
          </>
        )}
        {p.gif && (
          <>
            <button type="button" className="viewer-icon" title="上一帧 ([)" aria-label="上一帧" onClick={() => p.onGifStep(-1)}>
              [
            </button>
            <button type="button" className="viewer-icon" title={p.gif.paused ? '播放 (Space)' : '暂停 (Space)'} onClick={p.onToggleGif}>
              <Icon name={p.gif.paused ? 'play' : 'pause'} />
            </button>
            <button type="button" className="viewer-icon" title="下一帧 (])" aria-label="下一帧" onClick={() => p.onGifStep(1)}>
              ]
            </button>
            <span className="viewer-gif-frame">
              {p.gif.frame + 1}/{p.gif.count}
            </span>
          </>
        )}
        <button
          type="button"
          className={p.infoVisible ? 'viewer-icon is-active' : 'viewer-icon'}
          title="检查器 (I)"
          aria-label="检查器"
          aria-pressed={p.infoShown}
          onClick={p.onToggleInfo}
        >
          <Icon name="panel" />
        </button>
        <button type="button" className="viewer-icon" title="关闭 (Esc)" aria-label="关闭" onClick={p.onClose}>
          <Icon name="close" />
        </button>
      </div>
    </header>
  );
}
