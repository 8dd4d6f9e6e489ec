// The viewer's actions on the item's file, picture and link, and the
// failure text they leave in the viewer's toast.
import type { RefObject } from 'react';
import { openItemFile, openPreviewWindow, type ItemFileAction } from '../../lib/commands';
import { normalizeWebUrl, openWebUrl } from '../../lib/helpers';
import { errorText, openPath, revealPaths } from '../../lib/native';

export interface ViewerActionsInput {
  id: string;
  // The link as the item stores it.
  url: string;
  libraryRoot: string;
  filePath: string | null;
  // The picture copied as PNG; a GIF copies the frame its player shows.
  imageUrl: string;
  gif: boolean;
  gifCanvasRef: RefObject<HTMLCanvasElement | null>;
  showNotice(text: string): void;
  showError(text: string): void;
}

export interface ViewerActions {
  // The link when it is a valid web address, else null.
  webUrl: string | null;
  fail(e: unknown): void;
  fileAction(action: ItemFileAction): Promise<void>;
  openWindow(): ReturnType<typeof openPreviewWindow>;
  openLink(): Promise<void>;
  copyImage(): Promise<void>;
  copyLink(): void;
}

export function useViewerActions(input: ViewerActionsInput): ViewerActions {
  const { id, url, libraryRoot, filePath, imageUrl, gif, gifCanvasRef, showNotice, showError } = input;
  const fail = (e: unknown) => showError(errorText(e));
  const fileAction = async (action: ItemFileAction): Promise<void> => {
    if (libraryRoot !== '') {
      await openItemFile(id, libraryRoot, action);
    } else if (filePath !== null) {
      if (action === 'system') await openPath(filePath);
      else if (action === 'reveal') await revealPaths(filePath);
      else await navigator.clipboard.writeText(filePath);
    }
    if (action === 'copy') showNotice('路径已复制');
  };
  const webUrl = normalizeWebUrl(url);
  const openWindow = () => openPreviewWindow(id, libraryRoot);
  const openLink = () => openWebUrl(url).catch(fail);

  const copyImage = async (): Promise<void> => {
    const canvas = document.createElement('canvas');
    if (gif && gifCanvasRef.current) {
      canvas.width = gifCanvasRef.current.width;
      canvas.height = gifCanvasRef.current.height;
      canvas.getContext('2d')?.drawImage(gifCanvasRef.current, 0, 0);
    } else {
      const img = new Image();
      img.crossOrigin = 'anonymous';
      img.src = imageUrl;
      try {
        await img.decode();
      } catch {
        throw new Error('图片读取失败');
      }
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      canvas.getContext('2d')?.drawImage(img, 0, 0);
    }
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!blob) throw new Error('无法生成 PNG');
    if (typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) throw new Error('当前环境不支持图片剪贴板');
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
    showNotice('图片已复制');
  };

  const copyLink = () => {
    // The URL as the item stores it; the entry is offered only when it is a valid web address.
    if (webUrl !== null) navigator.clipboard?.writeText(url).catch(() => undefined);
    showNotice('链接已复制');
  };

  return { webUrl, fail, fileAction, openWindow, openLink, copyImage, copyLink };
}
