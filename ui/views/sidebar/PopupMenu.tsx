// A floating menu of actions. It closes on a click outside it, on Escape, and (when asked) on a
// window resize, since its position was worked out for the old size. It takes the keyboard
// focus when it opens (arrow keys move between its items) and gives it back to whatever had it
// when Escape closes it.
import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent } from "react";
import type { Point } from "./menu_placement";

export interface MenuItem {
  label: string;
  onSelect: () => void;
  danger?: boolean;
  disabled?: boolean;
  shortcut?: string;
}

export type MenuEntry = MenuItem | "separator";

interface Props {
  label: string;
  at: Point;
  items: MenuEntry[];
  onClose: () => void;
  closeOnResize?: boolean;
}

function enabledItems(menu: HTMLElement | null): HTMLButtonElement[] {
  return [...(menu?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? [])].filter((item) => !item.disabled);
}

export function PopupMenu({ label, at, items, onClose, closeOnResize = false }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const opener = useRef<Element | null>(typeof document === "undefined" ? null : document.activeElement);
  useEffect(() => {
    enabledItems(ref.current)[0]?.focus({ preventScroll: true });
  }, []);
  useEffect(() => {
    const onPointer = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) {
        onClose();
      }
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        onClose();
        const back = opener.current;
        if (back instanceof HTMLElement && back.isConnected) {
          back.focus({ preventScroll: true });
        }
      }
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    if (closeOnResize) {
      window.addEventListener("resize", onClose);
    }
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", onClose);
    };
  }, [onClose, closeOnResize]);

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    const list = enabledItems(ref.current);
    if (list.length === 0 || !["ArrowDown", "ArrowUp", "Home", "End"].includes(event.key)) {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const next =
      event.key === "Home" ? 0 : event.key === "End" ? list.length - 1 : event.key === "ArrowDown" ? (at + 1) % list.length : (at - 1 + list.length) % list.length;
    list[next].focus();
  };

  return (
    <div ref={ref} role="menu" aria-label={label} className="popup-menu" style={{ left: at.left, top: at.top }} onKeyDown={onKeyDown}>
      {items.map((item, index) =>
        item === "separator" ? (
          <div key={`sep-${index}`} role="separator" className="popup-separator" />
        ) : (
          <button
            key={item.label}
            type="button"
            role="menuitem"
            className={item.danger ? "popup-item danger" : "popup-item"}
            disabled={item.disabled}
            onClick={() => {
              onClose();
              item.onSelect();
            }}
          >
            <span>{item.label}</span>
            {item.shortcut && <span className="popup-shortcut">{item.shortcut}</span>}
          </button>
        ),
      )}
    </div>
  );
}
