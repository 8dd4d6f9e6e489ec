// The open library: opening and switching with the open generation, the
// summary and its refreshes, the start-up open and the native events.
import { useCallback, useEffect, useRef, useState } from 'react';
import { initialLibrary, librarySummary, openLibrary, protocolBase } from '../lib/commands';
import { useLatest, useStableCallback } from '../lib/hooks/useLatest';
import { errorText, listen, NATIVE_EVENTS, pageRestarted, pickLibraryFolder, type Unlisten } from '../lib/native';
import { STORAGE_KEYS, readRecentList, readText, removeKey, writeText } from '../lib/settings';
import type { LibrarySummary } from '../lib/types';
import { batchAddedToast, captureAddedToast, folderCreatedToast, indexReadyEffect } from './model';

// Until `protocol_base` answers: how this web view reaches the media scheme.
const DEFAULT_MEDIA_BASE = 'veduvazi://localhost';

// The library opened at start: the program's start-up library, else the one
// last opened. A page the shell restarted goes back to the library it showed,
// which may not be the one the program was started on.
async function startPath(): Promise<string | null> {
  const shown = readText(STORAGE_KEYS.lastLibrary);
  if (pageRestarted() && shown) return shown;
  const start = await initialLibrary().catch(() => null);
  return typeof start === 'string' && start !== '' ? start : shown;
}

// What the rest of the workspace does as an open runs.
export interface SessionHandlers {
  // Answers of loads in flight are dropped.
  opening(): void;
  // The new library is shown: the rest of the workspace starts over for it.
  installed(opened: LibrarySummary): void;
  // Back to no library.
  failed(): void;
  // The library changed under the list: load it again.
  reload(): void;
  showError(text: string | null): void;
  showSuccess(text: string): void;
}

export interface LibrarySession {
  summary: LibrarySummary | null;
  root: string | null;
  // The `recent list` of the open library, newest first.
  recent: readonly string[];
  busy: boolean;
  mediaBase: string;
  openFromPicker(): Promise<void>;
  // Fetches the summary again for the library still open; answers it when it
  // was put in place (the same library is still shown).
  refreshSummary(): Promise<LibrarySummary | null>;
  setRecent(list: readonly string[]): void;
  // Raised by every open: answers that arrive after a new open are dropped.
  generation(): number;
  openPath(path: string): Promise<LibrarySummary | null>;
}

export function useLibrarySession(handlers: SessionHandlers): LibrarySession {
  const [summary, setSummary] = useState<LibrarySummary | null>(null);
  const [recent, setRecent] = useState<readonly string[]>([]);
  const [busy, setBusy] = useState(false);
  const [mediaBase, setMediaBase] = useState(DEFAULT_MEDIA_BASE);
  const on = useLatest(handlers);

  // A reply is applied only while the open generation holds its value.
  const openGen = useRef(0);
  // Ties index-ready events to the open that is current.
  const openedRoot = useRef<string | null>(null);
  const indexReadyRoot = useRef<string | null>(null);

  const shownRoot = useLatest(summary?.root ?? null);
  const refreshSummary = useCallback(async (): Promise<LibrarySummary | null> => {
    const fresh = await librarySummary();
    const applies = shownRoot.current === fresh.root;
    setSummary((current) => (current !== null && current.root === fresh.root ? fresh : current));
    return applies ? fresh : null;
  }, [shownRoot]);

  const refreshShowingErrors = useStableCallback(() => {
    refreshSummary().catch((e) => on.current.showError(errorText(e)));
  });

  // The one way in for start-up and the folder picker; answers the new summary.
  const openPath = useCallback(
    async (path: string): Promise<LibrarySummary | null> => {
      const gen = ++openGen.current;
      openedRoot.current = null;
      indexReadyRoot.current = null;
      on.current.opening();
      setBusy(true);
      on.current.showError(null);
      try {
        let opened = await openLibrary(path);
        if (openGen.current !== gen) return null;
        // For measuring the way from the answer to a painted grid.
        performance.mark('kavix:open-answer');
        // The background check finished before the reply arrived.
        if (opened.indexPending && indexReadyRoot.current === opened.root) {
          const fresh = await librarySummary().catch(() => null);
          if (openGen.current !== gen) return null;
          if (fresh !== null && fresh.root === opened.root) opened = fresh;
        }
        openedRoot.current = opened.root;
        setSummary(opened);
        setRecent(readRecentList(opened.root));
        writeText(STORAGE_KEYS.lastLibrary, path);
        on.current.installed(opened);
        return opened;
      } catch (e) {
        if (openGen.current === gen) {
          setSummary(null);
          on.current.failed();
          on.current.showError(errorText(e));
          removeKey(STORAGE_KEYS.lastLibrary);
        }
        return null;
      } finally {
        if (openGen.current === gen) setBusy(false);
      }
    },
    [on],
  );

  const openFromPicker = useCallback(async () => {
    let path: string | null;
    try {
      path = await pickLibraryFolder();
    } catch (e) {
      on.current.showError(errorText(e));
      return;
    }
    if (path !== null) await openPath(path);
  }, [on, openPath]);

  // Start-up: the media base, the native events and the first open.
  useEffect(() => {
    let alive = true;
    protocolBase().then(
      (base) => alive && setMediaBase(base),
      () => undefined,
    );

    const unlisteners: Unlisten[] = [];
    const follow = <T,>(event: string, fn: (payload: T) => void) => {
      listen<T>(event, fn).then(
        (off) => (alive ? unlisteners.push(off) : off()),
        () => undefined,
      );
    };
    const afterCapture = (toast: string | null) => {
      on.current.reload();
      refreshShowingErrors();
      if (toast !== null) on.current.showSuccess(toast);
    };
    follow<Parameters<typeof captureAddedToast>[0]>(NATIVE_EVENTS.captureAdded, (p) => afterCapture(captureAddedToast(p)));
    follow<Parameters<typeof batchAddedToast>[0]>(NATIVE_EVENTS.batchAdded, (p) => afterCapture(batchAddedToast(p)));
    follow<Parameters<typeof folderCreatedToast>[0]>(NATIVE_EVENTS.captureFolderCreated, (p) =>
      afterCapture(folderCreatedToast(p)),
    );
    follow<{ root?: unknown; changed?: unknown }>(NATIVE_EVENTS.indexReady, (p) => {
      if (typeof p?.root === 'string') indexReadyRoot.current = p.root;
      const effect = indexReadyEffect(p, openedRoot.current);
      if (effect.reload) on.current.reload();
      if (effect.refresh) refreshShowingErrors();
    });

    void startPath().then((path) => {
      if (alive && path) void openPath(path);
    });

    return () => {
      alive = false;
      for (const off of unlisteners) off();
    };
  }, [on, openPath, refreshShowingErrors]);

  const generation = useCallback(() => openGen.current, []);
  return {
    summary,
    root: summary?.root ?? null,
    recent,
    busy,
    mediaBase,
    openFromPicker,
    openPath,
    refreshSummary,
    setRecent,
    generation,
  };
}
