// What the capture panel shows, from the last capture_info answer.
import type { CaptureInfo } from '../../lib/commands';
import { baseName } from '../../lib/helpers';

export const POLL_MS = 1500;

export interface CaptureStatus {
  online: boolean;
  state: string;
  library: string;
}

export function captureStatus(info: CaptureInfo | null): CaptureStatus {
  const online = info !== null && info.port !== 0;
  const state = info === null ? '正在检查本机采集' : online ? '可自动连接' : '本机采集暂不可用';
  const library = info?.library ? baseName(info.library) : '未打开素材库';
  return { online, state, library };
}
