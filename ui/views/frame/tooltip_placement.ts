// Where a tooltip goes: 8 px below (or above) its element, centred on it, then moved sideways so
// it stays 8 px inside the window; a tooltip too wide for that is centred in the window.
export const TOOLTIP_GAP = 8;
export const TOOLTIP_MARGIN = 8;
export const TOOLTIP_DELAY_MS = 250;

export interface AnchorBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type TooltipSide = "below" | "above";

export function placeTooltip(
  anchor: AnchorBox,
  tipWidth: number,
  tipHeight: number,
  windowWidth: number,
  side: TooltipSide = "below",
): { left: number; top: number } {
  const top = side === "below" ? anchor.top + anchor.height + TOOLTIP_GAP : anchor.top - TOOLTIP_GAP - tipHeight;
  if (tipWidth > windowWidth - 2 * TOOLTIP_MARGIN) {
    return { left: (windowWidth - tipWidth) / 2, top };
  }
  const centred = anchor.left + anchor.width / 2 - tipWidth / 2;
  const left = Math.min(Math.max(centred, TOOLTIP_MARGIN), windowWidth - TOOLTIP_MARGIN - tipWidth);
  return { left, top };
}
