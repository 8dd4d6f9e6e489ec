// The stage's stand-ins: the thumbnail under a loading image, the bookmark
// and model covers, and the failure card.
import { useState, type CSSProperties, type ReactNode } from 'react';
import { MediaPlaceholder } from '../grid/MediaPlaceholder';
import type { Size } from './zoom';

export function ViewerThumbnail({ url, ext, style, onSize }: { url: string; ext: string; style: CSSProperties; onSize(s: Size): void }) {
  const [state, setState] = useState<'loading' | 'ready' | 'failed'>('loading');
  return (
    <>
      {state !== 'ready' && <MediaPlaceholder format={ext} state="loading" />}
      {state !== 'failed' && (
        <img
          className="viewer-thumbnail"
          src={url}
          alt=""
          aria-hidden="true"
          draggable={false}
          hidden={state !== 'ready'}
          style={style}
          onLoad={(e) => {
            setState('ready');
            onSize({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight });
          }}
          onError={() => setState('failed')}
        />
      )}
    </>
  );
}

export function BookmarkCover({ url }: { url: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return null;
  return <img className="viewer-url-card__cover" src={url} alt="收录时的网页封面" onError={() => setFailed(true)} />;
}

export function ModelCover({ url, ext }: { url: string; ext: string }) {
  const [state, setState] = useState<'loading' | 'ready'>('loading');
  return (
    <>
      {state !== 'ready' && <MediaPlaceholder format={ext} state="error" />}
      <img className="viewer-model-cover" src={url} alt="素材缩略图" hidden={state !== 'ready'} onLoad={() => setState('ready')} />
      {state === 'ready' && <p>暂无三维预览</p>}
    </>
  );
}

export function FailureCard({ ext, filePath, onOpen, children }: { ext: string; filePath: string | null; onOpen(): void; children?: ReactNode }) {
  return (
    <div className="viewer-fail">
      {children ?? <MediaPlaceholder format={ext} state="error" />}
      {filePath !== null && (
        <button type="button" className="ghost-btn" onClick={onOpen}>
          在外部应用打开
        </button>
      )}
    </div>
  );
}
