// The web view here fires `contextmenu` when the right button goes down, so a
// menu opened then would swallow every right-drag gesture. The page takes the
// event, keeps its position while the button is held, and opens its own menu
// on release, unless the gesture that the press started did something.
// Where the event follows the release (or comes from the keyboard), it opens
// at once, and a gesture still suppresses the one event that follows it.

export interface MenuPoint {
  x: number;
  y: number;
}

interface PointerLike {
  button: number;
  pointerId: number;
}

const RIGHT = 2;

export class ContextMenuOnRelease {
  private held: number | null = null;
  private deferred: MenuPoint | null = null;
  private suppressNext = false;

  press(e: PointerLike): void {
    if (e.button !== RIGHT) return;
    this.held = e.pointerId;
    this.deferred = null;
    this.suppressNext = false;
  }

  // The position to open the menu at now, or null. The caller always
  // prevents the event's default menu.
  contextMenu(at: MenuPoint): MenuPoint | null {
    if (this.held !== null) {
      this.deferred = at;
      return null;
    }
    if (this.suppressNext) {
      this.suppressNext = false;
      return null;
    }
    return at;
  }

  // `gestured`: the right-button gesture zoomed, moved or paged.
  release(e: PointerLike, gestured: boolean): MenuPoint | null {
    if (e.button !== RIGHT || this.held !== e.pointerId) return null;
    this.held = null;
    const at = this.deferred;
    this.deferred = null;
    if (at) return gestured ? null : at;
    this.suppressNext = gestured;
    return null;
  }

  // Pointer cancel or lost capture: no menu from this press.
  cancel(): void {
    this.held = null;
    this.deferred = null;
  }
}
