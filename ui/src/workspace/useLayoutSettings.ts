// The stored look of the workspace: theme, layout mode, inspector flag and
// column width, each written back whenever it changes.
import { useEffect, useState } from 'react';
import {
  STORAGE_KEYS,
  parseColumnWidth,
  parseInspectorVisible,
  parseLayoutMode,
  readText,
  readTheme,
  writeText,
  type LayoutMode,
  type Theme,
} from '../lib/settings';

export function useLayoutSettings() {
  const [theme, setTheme] = useState<Theme>(() => readTheme());
  const [layoutMode, setLayoutMode] = useState<LayoutMode>(() => parseLayoutMode(readText(STORAGE_KEYS.layout)));
  const [inspectorOpen, setInspectorOpen] = useState(() => parseInspectorVisible(readText(STORAGE_KEYS.inspectorVisible)));
  const [columnWidth, setColumnWidth] = useState(() => parseColumnWidth(readText(STORAGE_KEYS.columnWidth)));

  useEffect(() => {
    writeText(STORAGE_KEYS.theme, theme);
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);
  useEffect(() => void writeText(STORAGE_KEYS.layout, layoutMode), [layoutMode]);
  useEffect(() => void writeText(STORAGE_KEYS.inspectorVisible, String(inspectorOpen)), [inspectorOpen]);
  useEffect(() => void writeText(STORAGE_KEYS.columnWidth, String(columnWidth)), [columnWidth]);

  return {
    theme,
    toggleTheme: () => setTheme((t) => (t === 'dark' ? 'light' : 'dark')),
    layoutMode,
    setLayoutMode,
    inspectorOpen,
    toggleInspector: () => setInspectorOpen((v) => !v),
    columnWidth,
    setColumnWidth,
  };
}
