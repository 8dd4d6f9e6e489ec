// The preview window's state: the item it shows, the library's list for
// paging, and edits of the item. Apart from React so the order of answers
// can be checked without a page.
import { errorText } from '../lib/native';
import type { ItemPatch, UpdateReport } from '../lib/commands';
import type { ItemDetail, ItemListEntry, LibrarySummary } from '../lib/types';

export interface PreviewCommands {
  protocolBase(): Promise<string>;
  librarySummary(): Promise<LibrarySummary>;
  listItems(expectedRoot: string): Promise<ItemListEntry[]>;
  getItem(id: string, expectedRoot: string): Promise<ItemDetail>;
  updateItems(expectedRoot: string, ids: string[], patch: ItemPatch): Promise<UpdateReport>;
}

// The list entry stands in while the item's detail loads.
export type ShownItem = ItemDetail | { meta: ItemDetail['meta'] };

export interface PreviewState {
  summary: LibrarySummary | null;
  items: ItemListEntry[];
  detail: ShownItem | null;
  mediaBase: string;
  loading: boolean;
  writing: boolean;
  error: string | null;
}

export const DEFAULT_MEDIA_BASE = 'veduvazi://localhost';

export class PreviewSession {
  private state: PreviewState = {
    summary: null,
    items: [],
    detail: null,
    mediaBase: DEFAULT_MEDIA_BASE,
    loading: true,
    writing: false,
    error: null,
  };
  private generation = 0;
  private editing = false;
  private listeners = new Set<() => void>();
  // Each start is a run of its own; stopping ends the run, not the session,
  // so a start after a stop (React's development double mount) shows again
  // and answers of the stopped run are dropped.
  private run = 0;
  private running = false;

  constructor(
    private readonly commands: PreviewCommands,
    private readonly library: string,
  ) {}

  get snapshot(): PreviewState {
    return this.state;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  stop(): void {
    this.running = false;
    this.run += 1;
    this.generation += 1;
  }

  private set(patch: Partial<PreviewState>): void {
    if (!this.running) return;
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  async start(id: string): Promise<void> {
    const run = ++this.run;
    this.running = true;
    try {
      const [base, summary] = await Promise.all([this.commands.protocolBase(), this.commands.librarySummary()]);
      const items = await this.commands.listItems(this.library);
      if (run !== this.run) return;
      this.set({ mediaBase: base, summary, items });
      await this.load(id, items.find((e) => e.id === id));
    } catch (e) {
      if (run === this.run) this.set({ error: errorText(e) });
    }
  }

  get libraryRoot(): string {
    return this.state.summary?.root || this.library;
  }

  // Only the latest request's answer is shown.
  async load(id: string, entry?: ItemListEntry): Promise<void> {
    const mine = ++this.generation;
    if (entry && this.state.detail?.meta.id !== id) this.set({ detail: { meta: { ...entry } } });
    this.set({ loading: true });
    try {
      const detail = await this.commands.getItem(id, this.library);
      if (mine === this.generation) this.set({ detail });
    } catch (e) {
      if (mine === this.generation) this.set({ error: errorText(e) });
    } finally {
      if (mine === this.generation) this.set({ loading: false });
    }
  }

  navigate(id: string): Promise<void> {
    return this.load(id, this.state.items.find((e) => e.id === id));
  }

  // Answers whether the edit went through; a failure shows no message here.
  async edit(patch: ItemPatch): Promise<boolean> {
    const id = this.state.detail?.meta.id;
    if (this.editing || !id) return false;
    this.editing = true;
    this.set({ writing: true });
    try {
      const report = await this.commands.updateItems(this.library, [id], patch);
      if (report.failed.length > 0) throw new Error(report.failed[0].error);
      const fresh = await this.commands.getItem(id, this.library);
      if (this.state.detail?.meta.id === id) this.set({ detail: fresh });
      return true;
    } catch {
      return false;
    } finally {
      this.editing = false;
      this.set({ writing: false });
    }
  }
}
