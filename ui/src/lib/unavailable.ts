// Work the program does not offer yet. A control for it is shown disabled
// with the reason as its tooltip, so that no enabled control does nothing.
// An entry goes when its work lands.
export const NOT_OFFERED = {
  packExport: '素材包导出',
  packImport: '素材包导入',
  plugins: '插件管理',
  capture: '浏览器采集面板',
  preferences: '偏好设置',
} as const;

export type NotOffered = keyof typeof NOT_OFFERED;

export function notOfferedReason(what: NotOffered): string {
  return `尚未提供${NOT_OFFERED[what]}`;
}
