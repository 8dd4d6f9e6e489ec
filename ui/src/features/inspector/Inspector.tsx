// The workspace's inspector: a resizable panel at the right of the grid.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import type { ItemPatch } from '../../lib/commands';
import { Icon } from '../../lib/icons';
import { readText, STORAGE_KEYS, writeText } from '../../lib/settings';
import type { ItemListEntry } from '../../lib/types';
import { InspectorBody } from './InspectorBody';
import { clampWidth, parseInspectorWidth, WIDTH_KEY_STEP, WIDTH_MAX, WIDTH_MIN } from './model';
import './inspector.css';

export interface InspectorProps {
  items: readonly ItemListEntry[];
  folderNames: ReadonlyMap<string, string>;
  writing: boolean;
  onPatch(patch: ItemPatch): Promise<boolean>;
  onClose(): void;
}

const storeWidth = (w: number) => writeText(STORAGE_KEYS.inspectorWidth, String(w));

export function Inspector(props: InspectorProps) {
  const [width, setWidth] = useState(() => parseInspectorWidth(readText(STORAGE_KEYS.inspectorWidth)));
  const panel = useRef<HTMLElement>(null);
  const resizing = useRef(false);

  const onKey = (e: KeyboardEvent) => {
    const step = e.key === 'ArrowLeft' ? WIDTH_KEY_STEP : e.key === 'ArrowRight' ? -WIDTH_KEY_STEP : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = clampWidth(width + step);
    setWidth(next);
    storeWidth(next);
  };
  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    resizing.current = true;
  };
  const onMove = (e: PointerEvent) => {
    if (!resizing.current || !panel.current) return;
    setWidth(clampWidth(panel.current.getBoundingClientRect().right - e.clientX));
  };
  const onUp = () => {
    if (!resizing.current) return;
    resizing.current = false;
    storeWidth(width);
  };

  const one = props.items.length === 1 ? props.items[0].id : null;
  // One item to another, or one to several: the body starts over.
  const bodyKey = props.items.length === 0 ? 'none' : one !== null ? `one:${one}` : 'many';
  return (
    <aside ref={panel} className="library-inspector" aria-label="素材检查器" style={{ width }}>
      <div
        className="library-inspector__resize"
        role="separator"
        aria-orientation="vertical"
        aria-label="检查器宽度"
        aria-valuemin={WIDTH_MIN}
        aria-valuemax={WIDTH_MAX}
        aria-valuenow={width}
        tabIndex={0}
        onKeyDown={onKey}
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={onUp}
        onPointerCancel={onUp}
      />
      <header className="library-inspector__header">
        <h2>检查器</h2>
        <button type="button" className="viewer-icon" title="隐藏检查器" aria-label="隐藏检查器" onClick={props.onClose}>
          <Icon name="close" />
        </button>
      </header>
      <div className="library-inspector__body">
        <InspectorBody key={bodyKey} items={props.items} folderNames={props.folderNames} writing={props.writing} onPatch={props.onPatch} />
      </div>
    </aside>
  );
}
