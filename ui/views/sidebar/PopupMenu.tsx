// A floating menu of actions. It closes on a click outside it, on Escape, and (when asked) on a
// window resize, since its position was worked out for the old size.
import { useEffect, useRef } from "react";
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

export function PopupMenu({ label, at, items, onClose, closeOnResize = false }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPointer = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) {
        onClose();
      }
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        onClose();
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
  return (
    <div ref={ref} role="menu" aria-label={label} className="popup-menu" style={{ left: at.left, top: at.top }}>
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
