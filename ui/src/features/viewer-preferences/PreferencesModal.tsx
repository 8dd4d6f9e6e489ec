// The preferences dialog: what the mouse wheel does in the viewer. Stored
// under one key that every window of the program shares.
import { useState } from 'react';
import { useModalKeys } from '../../lib/hooks/useModalKeys';
import { readPreferences, writePreferences, type ScrollBehavior } from '../../lib/settings';
import './preferences.css';

export const SCROLL_CARDS: readonly { value: ScrollBehavior; label: string }[] = [
  { value: 'scroll', label: '垂直滚动' },
  { value: 'zoom', label: '缩放图片' },
  { value: 'paging', label: '左右翻页' },
];

function Lines({ x }: { x: number }) {
  return (
    <>
      {[30, 42, 54, 66].map((y) => (
        <line key={y} className="scroll-visual__line" x1={x + 10} y1={y} x2={x + 46} y2={y} />
      ))}
    </>
  );
}

function Visual({ kind }: { kind: ScrollBehavior }) {
  return (
    <svg className="scroll-behavior-card__visual" viewBox="0 0 160 96" aria-hidden="true">
      {kind === 'paging' ? (
        <>
          <rect className="scroll-visual__frame" x="14" y="18" width="50" height="62" rx="4" />
          <rect className="scroll-visual__frame" x="96" y="18" width="50" height="62" rx="4" />
          <path className="scroll-visual__arrow" d="M72 40 L88 40 M82 34 L88 40 L82 46 M88 58 L72 58 M78 52 L72 58 L78 64" />
        </>
      ) : (
        <>
          <rect className="scroll-visual__frame" x="34" y="16" width="56" height="66" rx="4" />
          <Lines x={34} />
          {kind === 'scroll' ? (
            <>
              <rect className="scroll-visual__wheel" x="110" y="14" width="26" height="40" rx="13" />
              <line className="scroll-visual__wheel" x1="123" y1="22" x2="123" y2="32" />
              <path className="scroll-visual__arrow" d="M123 60 L123 88 M117 66 L123 60 L129 66 M117 82 L123 88 L129 82" />
            </>
          ) : (
            <>
              <circle className="scroll-visual__lens" cx="108" cy="50" r="18" />
              <path className="scroll-visual__lens" d="M121 63 L136 78 M100 50 L116 50 M108 42 L108 58" />
            </>
          )}
        </>
      )}
    </svg>
  );
}

export interface PreferencesModalProps {
  open: boolean;
  onClose: () => void;
}

// Closed, it renders nothing and keeps nothing: each opening mounts the
// dialog afresh, which reads the stored value before its first paint (so an
// unsaved choice never comes back, and a value saved in another window shows).
export function PreferencesModal({ open, onClose }: PreferencesModalProps) {
  return open ? <PreferencesDialog onClose={onClose} /> : null;
}

function PreferencesDialog({ onClose }: { onClose: () => void }) {
  const [chosen, setChosen] = useState<ScrollBehavior>(() => readPreferences().scrollBehavior);

  // While open no other key handler of the page (the viewer's included)
  // sees a key.
  useModalKeys(true, onClose);

  const save = () => {
    writePreferences({ scrollBehavior: chosen });
    onClose();
  };
  return (
    <div
      className="modal-backdrop preferences-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="preferences-modal" role="dialog" aria-modal="true" aria-label="偏好设置">
        <div className="preferences-modal__head">
          <h2>偏好设置</h2>
          <button type="button" className="icon-btn" aria-label="关闭" title="关闭" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="preferences-modal__body">
          <section className="preferences-section">
            <h3>鼠标滚轮</h3>
            <p>在查看器中滑动滚轮时执行的操作。Alt+滚轮始终缩放。</p>
            <div className="scroll-behavior-cards">
              {SCROLL_CARDS.map((c) => (
                <button
                  key={c.value}
                  type="button"
                  className={'scroll-behavior-card' + (chosen === c.value ? ' is-active' : '')}
                  aria-pressed={chosen === c.value}
                  onClick={() => setChosen(c.value)}
                >
                  <Visual kind={c.value} />
                  <span className="scroll-behavior-card__label">{c.label}</span>
                </button>
              ))}
            </div>
            <p>右键上下拖动也可以缩放图片；左右拖动翻页。保存后会记住此设置。</p>
          </section>
        </div>
        <div className="preferences-modal__footer">
          <button type="button" className="ghost-btn" onClick={onClose}>
            取消
          </button>
          <button type="button" className="primary-btn" onClick={save}>
            保存设置
          </button>
        </div>
      </div>
    </div>
  );
}
