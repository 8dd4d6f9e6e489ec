import { BrandMark } from './BrandMark';
import './grid.css';

export type PlaceholderState = 'loading' | 'unavailable' | 'error';

const statusText: Record<PlaceholderState, string> = {
  loading: '加载中',
  unavailable: '暂无缩略图',
  error: '预览失败',
};

export function formatLabel(ext: string | null | undefined): string {
  const text = (ext ?? '').toUpperCase();
  return text === '' ? 'FILE' : text;
}

export function MediaPlaceholder({ format, state }: { format: string; state: PlaceholderState }) {
  return (
    <div className="media-placeholder" data-state={state}>
      <BrandMark size={44} tone="paper" className="media-placeholder__mark" />
      <span className="media-placeholder__format">{formatLabel(format)}</span>
      <span className="media-placeholder__status">{statusText[state]}</span>
    </div>
  );
}
