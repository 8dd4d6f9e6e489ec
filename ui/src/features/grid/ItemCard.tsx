import { memo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { formatBytes } from '../../lib/helpers';
import type { ItemListEntry } from '../../lib/types';
import { formatLabel, MediaPlaceholder } from './MediaPlaceholder';

export type ThumbnailState = 'loading' | 'ready' | 'unavailable';

export interface CardHandlers {
  select(id: string, mods: { toggle: boolean; range: boolean }): void;
  // Absent while the grid's owner offers no viewer or item menu.
  open?: (id: string) => void;
  context?: (id: string, at: { x: number; y: number; element: HTMLElement }) => void;
  // The tooltip's last line: how to open the item, or why it cannot be opened.
  openHint: string;
}

export interface ItemCardProps {
  item: ItemListEntry;
  x: number;
  y: number;
  width: number;
  height: number;
  list: boolean;
  selected: boolean;
  inView: boolean;
  mayFetch: boolean;
  thumbUrl: string;
  handlers: CardHandlers;
}

const COMPACT_HEIGHT = 56;

function dimensions(item: ItemListEntry): string {
  return item.width > 0 && item.height > 0 ? ` · ${item.width}×${item.height}` : '';
}

export const OPEN_HINT = '双击打开';

export function cardTooltip(item: ItemListEntry, openHint = OPEN_HINT): string {
  return `${item.name}\n${formatLabel(item.ext)}${dimensions(item)}\n${openHint}`;
}

export function cardSubline(item: ItemListEntry, list: boolean): string {
  let text = formatLabel(item.ext) + dimensions(item);
  const duration = typeof item.duration === 'number' && Number.isFinite(item.duration) ? item.duration : 0;
  if (duration !== 0) text += ` · ${Math.round(duration)}s`;
  if (list && item.size > 0) text += ` · ${formatBytes(item.size)}`;
  return text;
}

function ItemCardView({ item, x, y, width, height, list, selected, inView, mayFetch, thumbUrl, handlers }: ItemCardProps) {
  // The state belongs to the URL it was reached for; a new URL starts loading again.
  const [thumb, setThumb] = useState<{ url: string; state: ThumbnailState }>({ url: thumbUrl, state: 'loading' });
  const state: ThumbnailState = thumb.url === thumbUrl ? thumb.state : 'loading';
  const keyboardMenu = useRef(false);

  const compact = !list && height < COMPACT_HEIGHT;
  const classes = ['item-card'];
  if (item.isDeleted) classes.push('is-deleted');
  if (selected) classes.push('is-selected');
  if (list) classes.push('item-card--list');
  const scale = 1 + Math.min(0.022, 5 / Math.max(width, height, 1));
  const showImage = state === 'ready' || (state === 'loading' && mayFetch);

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (handlers.open && e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      if (!e.repeat) handlers.open(item.id);
      return;
    }
    if (handlers.context && (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey))) {
      e.preventDefault();
      e.stopPropagation();
      // Some engines follow the key with a contextmenu event of their own.
      keyboardMenu.current = true;
      window.setTimeout(() => (keyboardMenu.current = false), 0);
      const r = e.currentTarget.getBoundingClientRect();
      handlers.context(item.id, { x: r.left + 12, y: r.top + 12, element: e.currentTarget });
    }
  };

  const onContextMenu = (e: MouseEvent<HTMLButtonElement>) => {
    e.preventDefault();
    e.stopPropagation();
    if (keyboardMenu.current) {
      keyboardMenu.current = false;
      return;
    }
    handlers.context?.(item.id, { x: e.clientX, y: e.clientY, element: e.currentTarget });
  };

  return (
    <button
      type="button"
      className={classes.join(' ')}
      data-compact={compact ? 'true' : undefined}
      data-id={item.id}
      style={{
        // Placement uses `translate`, leaving `transform` to the selection lift.
        translate: `${x}px ${y}px`,
        width,
        height,
        ['--select-scale' as string]: scale,
      }}
      aria-label={item.name}
      aria-pressed={selected}
      aria-haspopup={handlers.context ? 'menu' : undefined}
      title={cardTooltip(item, handlers.openHint)}
      onClick={(e) => handlers.select(item.id, { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey })}
      onDoubleClick={(e) => {
        if (!e.ctrlKey && !e.metaKey && !e.shiftKey) handlers.open?.(item.id);
      }}
      onKeyDown={onKeyDown}
      onContextMenu={onContextMenu}
    >
      <span className="item-card__media">
        {state !== 'ready' && <MediaPlaceholder format={item.ext} state={state === 'unavailable' ? 'unavailable' : 'loading'} />}
        {showImage && (
          <img
            className={state === 'ready' ? 'item-card__thumb is-loaded' : 'item-card__thumb'}
            src={thumbUrl}
            alt=""
            loading={inView ? 'eager' : 'lazy'}
            fetchPriority={inView ? 'high' : 'low'}
            decoding="async"
            draggable={false}
            onLoad={() => setThumb({ url: thumbUrl, state: 'ready' })}
            onError={() => setThumb({ url: thumbUrl, state: 'unavailable' })}
          />
        )}
      </span>
      {!list && !compact && <span className="item-card__shade" aria-hidden="true" />}
      {!compact && (
        <span className="item-card__text">
          <span className="item-card__name">{item.name}</span>
          <span className="item-card__meta">{cardSubline(item, list)}</span>
        </span>
      )}
      {item.isDeleted && !compact && <span className="item-card__badge">回收站</span>}
      {selected && <span className="item-card__check" aria-hidden="true" />}
    </button>
  );
}

export const ItemCard = memo(ItemCardView);
