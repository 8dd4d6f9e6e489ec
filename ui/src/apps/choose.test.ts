import { expect, test } from 'vitest';
import { chooseApp } from './choose';

const bootstrap = { id: 'K1', library: '/x/素材.library' };

test.each([
  ['nothing', {}, { app: 'workspace' }],
  ['the viewer flag', { __KAVIX_LOCAL_VIEWER__: true }, { app: 'local-viewer' }],
  ['both globals', { __KAVIX_LOCAL_VIEWER__: true, __KAVIX_PREVIEW__: bootstrap }, { app: 'local-viewer' }],
  ['the preview object', { __KAVIX_PREVIEW__: bootstrap }, { app: 'preview', bootstrap }],
  ['a preview of null', { __KAVIX_PREVIEW__: null }, { app: 'workspace' }],
  ['a false viewer flag', { __KAVIX_LOCAL_VIEWER__: false, __KAVIX_PREVIEW__: bootstrap }, { app: 'preview', bootstrap }],
])('with %s', (_name, globals, want) => {
  const got = chooseApp(globals);
  expect(got).toEqual(want);
  if (got.app === 'preview') expect(got.bootstrap).toBe(bootstrap);
});
