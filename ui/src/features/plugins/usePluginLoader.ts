// Runs the plug-in loader once when the workspace starts, and holds whether
// the plug-in manager is shown.
import { useCallback, useEffect, useState } from 'react';
import { loadAllPlugins } from './loader';

export function usePluginLoader() {
  const [managerOpen, setManagerOpen] = useState(false);
  const loadAll = useCallback(() => loadAllPlugins(), []);
  useEffect(() => {
    loadAllPlugins().catch((e) => console.warn('[kavix] 插件加载失败', e));
  }, []);
  const openManager = useCallback(() => setManagerOpen(true), []);
  const closeManager = useCallback(() => setManagerOpen(false), []);
  return { managerOpen, openManager, closeManager, loadAll };
}
