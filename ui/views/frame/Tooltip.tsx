// One tooltip for the whole frame: shown after the pointer rests on (or focus enters) the
// wrapped element, placed beside it inside the window, hidden on leave or blur.
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { placeTooltip, TOOLTIP_DELAY_MS, type TooltipSide } from "./tooltip_placement";

interface Props {
  text: string;
  children: ReactNode;
  side?: TooltipSide;
  delayMs?: number;
  className?: string;
}

export function Tooltip({ text, children, side = "below", delayMs = TOOLTIP_DELAY_MS, className }: Props) {
  const anchor = useRef<HTMLSpanElement>(null);
  const tip = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [shown, setShown] = useState(false);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const id = useId();

  const cancel = () => {
    if (timer.current) {
      clearTimeout(timer.current);
      timer.current = null;
    }
  };
  const show = () => {
    cancel();
    timer.current = setTimeout(() => setShown(true), delayMs);
  };
  const hide = () => {
    cancel();
    setShown(false);
    setPosition(null);
  };
  useEffect(() => cancel, []);

  useLayoutEffect(() => {
    if (!shown || !anchor.current || !tip.current) {
      return;
    }
    const box = anchor.current.getBoundingClientRect();
    const size = tip.current.getBoundingClientRect();
    setPosition(placeTooltip(box, size.width, size.height, window.innerWidth, side));
  }, [shown, side, text]);

  return (
    <span
      ref={anchor}
      className={className ? `tooltip-anchor ${className}` : "tooltip-anchor"}
      onMouseEnter={show}
      onMouseLeave={hide}
      onFocus={show}
      onBlur={hide}
      onMouseDown={hide}
      aria-describedby={shown ? id : undefined}
    >
      {children}
      {shown &&
        createPortal(
          <div
            ref={tip}
            id={id}
            role="tooltip"
            className="tooltip"
            style={position ? { left: position.left, top: position.top } : { left: 0, top: 0, visibility: "hidden" }}
          >
            {text}
          </div>,
          document.body,
        )}
    </span>
  );
}
