// Work the program does not offer yet. A control for it is shown disabled
// with the reason as its tooltip, so that no enabled control does nothing.
// An entry goes when its work lands.
export const NOT_OFFERED = {
  viewer: '素材查看器',
  inspector: '检查器',
  folderEdits: '文件夹编辑',
  smartFolderEdits: '规则文件夹编辑',
  capture: '浏览器采集面板',
  preferences: '偏好设置',
} as const;

export type NotOffered = keyof typeof NOT_OFFERED;

export function notOfferedReason(what: NotOffered): string {
  return `尚未提供${NOT_OFFERED[what]}`;
}
