// The item menu and the item dialog as the workspace requests them.
import type { ItemListEntry } from '../../lib/types';
import { buildItemActions, type ActionContext, type ActionRunners } from './actions';
import { AssetActionDialog } from './AssetActionDialog';
import { AssetContextMenu } from './AssetContextMenu';

export interface ItemActionOverlaysProps {
  menu: { x: number; y: number; items: readonly ItemListEntry[] } | null;
  dialog: { action: 'rename' | 'folder'; items: readonly ItemListEntry[] } | null;
  context: Omit<ActionContext, 'items'>;
  folderNames: ReadonlyMap<string, string>;
  runners: ActionRunners;
  onCloseMenu(giveFocusBack?: boolean): void;
  onCloseDialog(): void;
  onSubmitDialog(value: string): Promise<boolean>;
}

export function ItemActionOverlays({ menu, dialog, context, folderNames, runners, ...on }: ItemActionOverlaysProps) {
  return (
    <>
      {menu !== null && (
        <AssetContextMenu
          key={`${menu.x},${menu.y},${menu.items[0]?.id}`}
          x={menu.x}
          y={menu.y}
          count={menu.items.length}
          actions={buildItemActions({ ...context, items: menu.items }, runners)}
          onClose={on.onCloseMenu}
        />
      )}
      {dialog !== null && (
        <AssetActionDialog
          action={dialog.action}
          name={dialog.items[0]?.name ?? ''}
          count={dialog.items.length}
          folders={[...folderNames]}
          onSubmit={on.onSubmitDialog}
          onClose={on.onCloseDialog}
        />
      )}
    </>
  );
}
