// The card that explains a `{{name}}` token under the pointer.
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { VariableScope } from "../../state/environments";
import { describeVariable } from "./variables";

export interface HoverTarget {
  name: string;
  // Identifies the token (its offset), so moving within it does not re-time the card.
  key: string;
  rect: { left: number; top: number; bottom: number };
}

const SHOW_MS = 250;
const HIDE_MS = 80;
const CARD_WIDTH = 260;
const ROOM_BELOW = 96;

// Under the token, or above it when less than 96 px remain below and there is more room above.
export function cardPlacement(rect: HoverTarget["rect"], viewport: { width: number; height: number }) {
  const below = viewport.height - rect.bottom;
  const above = rect.top;
  const placeAbove = below < ROOM_BELOW && above > below;
  const left = Math.max(8, Math.min(rect.left, viewport.width - CARD_WIDTH - 8));
  return placeAbove ? { left, bottom: viewport.height - rect.top + 4 } : { left, top: rect.bottom + 4 };
}

export function useHoverCard() {
  const [shown, setShown] = useState<HoverTarget | null>(null);
  const shownRef = useRef<HoverTarget | null>(null);
  const pending = useRef<HoverTarget | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clear = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const set = (target: HoverTarget | null) => {
    shownRef.current = target;
    setShown(target);
  };
  // Called on every pointer move with the token under the pointer (or null).
  const point = useCallback((target: HoverTarget | null) => {
    if (target && shownRef.current?.key === target.key) {
      clear();
      pending.current = target;
      set(target);
      return;
    }
    if (target && pending.current?.key === target.key && timer.current) {
      return;
    }
    clear();
    pending.current = target;
    if (target) {
      timer.current = setTimeout(() => set(target), SHOW_MS);
    } else if (shownRef.current) {
      timer.current = setTimeout(() => set(null), HIDE_MS);
    }
  }, []);
  useEffect(() => clear, []);
  return { shown, point };
}

export function HoverCard({ target, scope }: { target: HoverTarget; scope: VariableScope }) {
  const description = describeVariable(target.name, scope);
  const place = cardPlacement(target.rect, { width: window.innerWidth, height: window.innerHeight });
  return createPortal(
    <div role="tooltip" className={`variable-card ${description.found ? "resolved" : "unresolved"}`} style={place}>
      <div className="variable-card-name">
        <span className="variable-card-token">{`{{${description.name}}}`}</span>
        <span className="variable-card-state">{description.found ? "resolved" : "missing"}</span>
      </div>
      {description.found ? (
        <>
          <div className="variable-card-label">Current value</div>
          <div className="variable-card-value">{description.displayValue}</div>
          <div className="variable-card-origin">{description.originLabel}</div>
        </>
      ) : (
        <div className="variable-card-origin">Unresolved / not found</div>
      )}
    </div>,
    document.body,
  );
}
