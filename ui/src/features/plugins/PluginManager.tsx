// The plug-in manager: installs, lists, refreshes and uninstalls plug-in
// packages. Plug-in scripts run with the page's own rights; it says so.
import { useCallback, useEffect, useState } from 'react';
import { installPlugin, listPlugins, uninstallPlugin, type PluginInfo } from '../../lib/commands';
import { Icon } from '../../lib/icons';
import { confirmDialog, errorText, pickPluginPackage } from '../../lib/native';
import { unloadPlugin } from './loader';
import { imageGen } from './registry';
import './plugins.css';

export interface PluginManagerProps {
  onClose(): void;
  reload(): Promise<unknown>;
}

export function PluginManager({ onClose, reload }: PluginManagerProps) {
  const [plugins, setPlugins] = useState<PluginInfo[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    try {
      setPlugins(await listPlugins());
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void refresh();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [refresh, onClose]);

  const install = async () => {
    let path: string | null;
    try {
      path = await pickPluginPackage();
    } catch (e) {
      setError(errorText(e));
      return;
    }
    if (!path) return;
    setBusy(true);
    setError(null);
    try {
      await installPlugin(path);
      await reload();
      await refresh();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const uninstall = async (plugin: PluginInfo) => {
    let yes: boolean;
    try {
      yes = await confirmDialog(`卸载插件「${plugin.name}」？`, '卸载 Kavix 插件');
    } catch (e) {
      setError(errorText(e));
      return;
    }
    if (!yes) return;
    setBusy(true);
    setError(null);
    try {
      await uninstallPlugin(plugin.id);
      imageGen.unregister(plugin.id);
      unloadPlugin(plugin.id);
      await refresh();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal plugin-manager" role="dialog" aria-modal="true" aria-label="插件管理">
        <header className="modal-head">
          <div>
            <small>ECOSYSTEM</small>
            <h2>插件管理</h2>
          </div>
          <button type="button" className="icon-button" aria-label="关闭" onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <div className="modal-actions">
          <button type="button" className="primary" disabled={busy} onClick={() => void install()}>
            <Icon name="upload" /> {busy ? '处理中…' : '安装 .kavixplugin'}
          </button>
          <button type="button" className="secondary" disabled={busy} onClick={() => void refresh()}>
            刷新
          </button>
        </div>
        {error !== null && <p className="modal-error">{error}</p>}
        {plugins.length === 0 ? (
          <div className="plugin-empty">
            <Icon name="plug" size={28} />
            <p>还没有安装插件</p>
            <p>.kavixplugin 是一个 ZIP，包含 manifest.json 与入口脚本。</p>
          </div>
        ) : (
          <ul className="plugin-list">
            {plugins.map((p) => (
              <li key={p.id} className="plugin-card" data-plugin-id={p.id}>
                <div className="plugin-card-head">
                  <strong>{p.name}</strong>
                  <span>
                    {p.id} · v{p.version}
                  </span>
                  <button type="button" className="text-button" disabled={busy} onClick={() => void uninstall(p)}>
                    卸载
                  </button>
                </div>
                {p.description !== '' && <p>{p.description}</p>}
                <div className="plugin-chips">
                  {p.capabilities.map((c) => (
                    <span key={c} className="chip">
                      {c}
                    </span>
                  ))}
                </div>
                {p.author !== '' && <small>by {p.author}</small>}
              </li>
            ))}
          </ul>
        )}
        <footer className="modal-note">插件以页面模块方式运行，拥有与 Kavix 页面相同的权限；只安装可信来源的插件。</footer>
      </div>
    </div>
  );
}
