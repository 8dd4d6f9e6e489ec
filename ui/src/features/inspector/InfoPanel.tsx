// The viewer's information panel: a preview box, then slots the viewer
// fills around the inspector body of the viewed item.
import { useState, type ReactNode } from 'react';
import type { ItemPatch } from '../../lib/commands';
import { Icon } from '../../lib/icons';
import type { ItemListEntry } from '../../lib/types';
import { MediaPlaceholder } from '../grid/MediaPlaceholder';
import { InspectorBody, type FileDetails } from './InspectorBody';
import './inspector.css';

export interface InfoPanelProps {
  item: ItemListEntry;
  fileDetails: FileDetails | null;
  thumbnailUrl: string;
  folderNames: ReadonlyMap<string, string>;
  writing: boolean;
  onPatch(patch: ItemPatch): Promise<boolean>;
  onClose(): void;
  palette?: ReactNode;
  actions?: ReactNode;
  trailing?: ReactNode;
}

type PreviewState = 'loading' | 'ready' | 'unavailable';

function PreviewBox({ url, ext }: { url: string; ext: string }) {
  const [state, setState] = useState<PreviewState>('loading');
  return (
    <div className="viewer-info-preview" data-state={state}>
      {state !== 'ready' && <MediaPlaceholder format={ext} state={state === 'loading' ? 'loading' : 'unavailable'} />}
      {state !== 'unavailable' && (
        <img
          src={url}
          alt=""
          decoding="async"
          fetchPriority="low"
          draggable={false}
          hidden={state !== 'ready'}
          onLoad={() => setState('ready')}
          onError={() => setState('unavailable')}
        />
      )}
      {state === 'ready' && ext !== '' && <span className="viewer-info-preview__badge">{ext.toUpperCase()}</span>}
    </div>
  );
}

export function InfoPanel(props: InfoPanelProps) {
  const { item } = props;
  return (
    <aside className="viewer-inspector viewer-info-panel" aria-label="素材信息">
      <header className="viewer-info-panel__header">
        <h2>素材信息</h2>
        <button type="button" className="viewer-icon" title="收起信息 (I)" aria-label="收起信息" onClick={props.onClose}>
          <Icon name="close" />
        </button>
      </header>
      <div className="viewer-info-panel__body" tabIndex={0} aria-label="素材详情">
        <PreviewBox key={props.thumbnailUrl} url={props.thumbnailUrl} ext={item.ext} />
        {props.palette}
        <InspectorBody
          items={[item]}
          folderNames={props.folderNames}
          writing={props.writing}
          onPatch={props.onPatch}
          fileDetails={props.fileDetails ?? undefined}
        />
        {props.actions !== undefined && (
          <div className="viewer-info-panel__actions" role="group" aria-label="文件操作">
            {props.actions}
          </div>
        )}
        {props.trailing}
      </div>
    </aside>
  );
}
