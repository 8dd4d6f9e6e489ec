// Small shared functions of every app: formatters, addresses, folder names
// and reference statuses.
import { openUrlInBrowser } from './native';
import type { Folder } from './types';

// --- numbers and times ---------------------------------------------------------

const countFormat = new Intl.NumberFormat('zh-CN');

export function formatCount(n: number): string {
  return countFormat.format(n);
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(bytes: number): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const unit = Math.min(4, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = bytes / 1024 ** unit;
  const decimals = unit === 0 || value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(decimals)} ${SIZE_UNITS[unit]}`;
}

const dateFormat = new Intl.DateTimeFormat('zh-CN', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hour12: false,
});

export function formatDateTime(ms: number | null | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms === 0) return '—';
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '—';
  return dateFormat.format(d);
}

export function formatDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '—';
  const total = Math.round(seconds);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

// --- paths and names ---------------------------------------------------------------

export function baseName(path: string): string {
  const pieces = path.replace(/\\/g, '/').split('/').filter((p) => p !== '');
  return pieces.length === 0 ? path : pieces[pieces.length - 1];
}

// Folder id → name, parents before children; a later duplicate id wins.
export function folderNameMap(folders: readonly Folder[] | undefined): Map<string, string> {
  const map = new Map<string, string>();
  const walk = (list: readonly Folder[] | undefined) => {
    if (!Array.isArray(list)) return;
    for (const f of list) {
      map.set(f.id, f.name);
      walk(f.children);
    }
  };
  walk(folders);
  return map;
}

// --- addresses ---------------------------------------------------------------------------

export function thumbnailUrl(base: string, id: string, libraryRoot?: string | null): string {
  let url = `${base}/thumb/${encodeURIComponent(id)}?v=2`;
  if (libraryRoot) url += `&library=${encodeURIComponent(libraryRoot)}`;
  return url;
}

export const WEB_URL_MESSAGE = '请输入完整的 http:// 或 https:// 地址';

export function normalizeWebUrl(text: string): string | null {
  const t = text.trim();
  if (t === '' || !/^https?:\/\//i.test(t)) return null;
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return null;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.host === '') return null;
  return url.href;
}

export async function openWebUrl(text: string): Promise<void> {
  const url = normalizeWebUrl(text);
  if (url === null) throw new Error(WEB_URL_MESSAGE);
  await openUrlInBrowser(url);
}

// --- reference statuses ------------------------------------------------------------------

export type ReferenceStatusValue = 'candidate' | 'selected' | 'replace';

export interface ReferenceStatus {
  value: ReferenceStatusValue;
  label: string;
  tag: string;
}

// Order matters: an item with several status tags shows the earliest row.
export const REFERENCE_STATUSES: readonly ReferenceStatus[] = [
  { value: 'candidate', label: '候选', tag: 'Kavix/参考状态/候选' },
  { value: 'selected', label: '已选用', tag: 'Kavix/参考状态/已选用' },
  { value: 'replace', label: '待替换', tag: 'Kavix/参考状态/待替换' },
];

export function isReferenceStatusTag(tag: string): boolean {
  return REFERENCE_STATUSES.some((s) => s.tag === tag);
}

export function referenceStatusOf(tags: readonly string[] | undefined): ReferenceStatus | null {
  if (!tags) return null;
  return REFERENCE_STATUSES.find((s) => tags.includes(s.tag)) ?? null;
}
