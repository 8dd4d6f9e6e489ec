// Records the program answers to the page, as the page reads them.

export interface Folder {
  id: string;
  name: string;
  children: Folder[];
  modificationTime?: number;
  icon?: unknown;
  iconColor?: unknown;
  [key: string]: unknown;
}

export interface Rule {
  property: string;
  method: string;
  value: unknown;
  unit?: string;
  width?: number;
  height?: number;
}

export interface Condition {
  rules: Rule[];
  match?: string;
  boolean?: string;
}

export interface SmartFolder {
  id: string;
  name: string;
  modificationTime: number;
  parent?: string | null;
  children: SmartFolder[];
  conditions?: Condition[];
  rules?: Rule[];
  set?: string;
  imageCount?: number;
  [key: string]: unknown;
}

export interface QuickAccess {
  type: string;
  id: string;
}

export interface TagGroup {
  id: string;
  name: string;
  tags: string[];
}

export interface LibrarySummary {
  root: string;
  itemCount: number;
  activeCount: number;
  unfiledCount: number;
  untaggedCount: number;
  trashCount: number;
  totalSize: number;
  applicationVersion: string;
  scannedAt: number;
  folders: Folder[];
  folderCounts: Record<string, number>;
  tagCounts: Record<string, number>;
  starCounts: number[];
  smartFolders: SmartFolder[];
  tagsGroups: TagGroup[];
  quickAccess: QuickAccess[];
  historyTags: string[];
  starredTags: string[];
  restoredFromBackup: boolean;
  indexPending: boolean;
}

export interface PaletteColor {
  color: number[];
  ratio: number;
}

export interface ItemListEntry {
  id: string;
  name: string;
  ext: string;
  width: number;
  height: number;
  size: number;
  tags: string[];
  folders: string[];
  isDeleted: boolean;
  url: string;
  sourceImageUrl: string | null;
  annotation: string;
  modificationTime: number;
  lastModified: number;
  duration: number | null;
  noThumbnail: boolean | null;
  star: number;
  pinned: boolean;
  btime: number | null;
  mtime: number | null;
  bpm: number | null;
  commentCount: number;
  medium: string | null;
  palettes: PaletteColor[];
}

export interface ItemDetail {
  meta: Record<string, unknown> & Partial<ItemListEntry>;
  filePath: string | null;
  infoDir: string;
  fileName: string | null;
}

export type LibraryView = 'all' | 'unfiled' | 'untagged' | 'recent' | 'trash';

// Sent with `list_items`; `query` is the trimmed search text or null.
export interface ListParams {
  folderId: string | null;
  smartFolderId: string | null;
  tag: string | null;
  query: string | null;
  view: LibraryView;
}

export interface FolderRef {
  id: string;
  name: string;
}

export interface IndexReadyPayload {
  root: string;
  changed: boolean;
  reused: number;
  reread: number;
}

export interface CaptureResult {
  id: string;
  name: string;
  ext: string;
  kind: string;
  itemCount: number;
}

export interface BatchCaptureResult {
  saved: number;
  failed: number;
  itemCount: number;
  items: CaptureResult[];
  errors: string[];
}

export interface CaptureFolderEntry {
  id: string;
  name: string;
  depth: number;
  path: string;
}
