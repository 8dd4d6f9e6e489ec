// Loads the entry script of installed image-generation plug-ins as page
// modules from the plug-in scheme. Nothing of a plug-in runs any other way.
import { listPlugins, pluginBase, type PluginInfo } from '../../lib/commands';

export const IMAGE_GEN = 'image-gen';

export function pluginSourceUrl(base: string, id: string, main: string): string {
  const path = main
    .split('/')
    .filter((s) => s !== '')
    .map(encodeURIComponent)
    .join('/');
  return `${base}/${encodeURIComponent(id)}/${path}`;
}

export function shouldLoad(plugin: PluginInfo): boolean {
  return plugin.main !== '' && plugin.capabilities.includes(IMAGE_GEN);
}

// For the page's lifetime: one script element per plug-in id.
const loaded = new Map<string, HTMLScriptElement>();

export function loadPlugin(plugin: PluginInfo, base: string, doc: Document = document): void {
  if (loaded.has(plugin.id) || !shouldLoad(plugin)) return;
  const script = doc.createElement('script');
  script.type = 'module';
  script.crossOrigin = 'anonymous';
  script.dataset.kavixPlugin = plugin.id;
  script.src = pluginSourceUrl(base, plugin.id, plugin.main);
  script.onerror = () => console.warn(`[kavix] 插件脚本加载失败：${plugin.id}`);
  doc.head.appendChild(script);
  loaded.set(plugin.id, script);
}

export function unloadPlugin(id: string): void {
  loaded.get(id)?.remove();
  loaded.delete(id);
}

export async function loadAllPlugins(): Promise<PluginInfo[]> {
  const [base, list] = await Promise.all([pluginBase(), listPlugins()]);
  for (const plugin of list) loadPlugin(plugin, base);
  return list;
}
