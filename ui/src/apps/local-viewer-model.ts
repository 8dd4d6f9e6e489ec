// The local viewer's texts and answers, apart from the component.
import { baseName } from '../lib/helpers';

export interface CollectConflict {
  id: string;
  name: string;
  reason: string;
}

export type CollectAnswer =
  | { kind: 'item'; id: string; name: string; libraryRoot: string }
  | { kind: 'conflict'; conflict: CollectConflict };

// The command answers either the new item or {conflict}.
export function readCollectAnswer(answer: unknown): CollectAnswer | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const a = answer as Record<string, unknown>;
  const c = a.conflict as Record<string, unknown> | undefined;
  if (c && typeof c === 'object') {
    return { kind: 'conflict', conflict: { id: String(c.id ?? ''), name: String(c.name ?? ''), reason: String(c.reason ?? '') } };
  }
  if (typeof a.libraryRoot === 'string') {
    return { kind: 'item', id: String(a.id ?? ''), name: String(a.name ?? ''), libraryRoot: a.libraryRoot };
  }
  return null;
}

export function duplicateQuestionText(conflict: CollectConflict): string {
  const lead = conflict.reason === 'similar' ? '画面与已有素材相似。' : '已有相同的图片。';
  return conflict.name ? `${lead}库中素材「${conflict.name}」。` : lead;
}

export function collectedNotice(libraryRoot: string): string {
  return `已收录到「${baseName(libraryRoot)}」`;
}
