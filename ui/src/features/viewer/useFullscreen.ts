// The viewer's fullscreen: the state the page shows, the state it asked for,
// and the native requests, run one after another.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useStableCallback } from '../../lib/hooks/useLatest';
import { setCurrentWindowFullscreen } from '../../lib/native';

async function setNativeFullscreen(on: boolean): Promise<void> {
  if (window.__KAVIX_INVOKE__) return setCurrentWindowFullscreen(on);
  if (on) await document.documentElement.requestFullscreen();
  else if (document.fullscreenElement) await document.exitFullscreen();
}

export interface FullscreenEvents {
  // Run with the page's switch to fullscreen, before the native request settles.
  onEnter(): void;
  // Run once the native window has left fullscreen.
  onLeft(): void;
  onError(e: unknown): void;
}

export interface Fullscreen {
  fullscreen: boolean;
  requestFullscreen(on: boolean): void;
  toggleFullscreen(): void;
}

export function useFullscreen(events: FullscreenEvents): Fullscreen {
  const [fullscreen, setFullscreen] = useState(false);
  const wanted = useRef(false);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const mounted = useRef(true);

  // A viewer closed in fullscreen gives the window back.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (wanted.current) setNativeFullscreen(false).catch(() => undefined);
    };
  }, []);

  useEffect(() => {
    const onChange = () => {
      const on = document.fullscreenElement !== null;
      setFullscreen(on);
    };
    document.addEventListener('fullscreenchange', onChange);
    return () => document.removeEventListener('fullscreenchange', onChange);
  }, []);

  const requestFullscreen = useStableCallback((on: boolean) => {
    if (wanted.current === on) return;
    wanted.current = on;
    if (on) {
      setFullscreen(true);
      events.onEnter();
    }
    chain.current = chain.current.then(async () => {
      try {
        await setNativeFullscreen(on);
        if (!mounted.current || wanted.current !== on) return;
        setFullscreen(on);
        if (!on) events.onLeft();
      } catch (e) {
        if (wanted.current === on) wanted.current = !on;
        setFullscreen(!on);
        events.onError(e);
      }
    });
  });
  const toggleFullscreen = useCallback(() => requestFullscreen(!wanted.current), [requestFullscreen]);

  return { fullscreen, requestFullscreen, toggleFullscreen };
}
